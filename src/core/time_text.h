// Clock readings and time texts: Unix counts, RFC 3339 times in UTC, local times by strftime format.
#pragma once
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

using SystemTime = std::chrono::system_clock::time_point;

// Milliseconds / seconds / nanoseconds since 1970-01-01 00:00:00 UTC; 0 when the clock reads earlier.
uint64_t unix_millis_now();
uint64_t now_unix_seconds();
unsigned __int128 unix_nanos_now();

// Milliseconds since the Unix epoch (whole seconds times 1000 plus the whole milliseconds of the
// rest), or the failure "second time provided was later than self" when the clock reads before 1970.
Result<unsigned __int128> unix_millis();

// How many fractional-second digits an RFC 3339 text shows. Auto: 0, 3, 6 or 9, the fewest that
// show every non-zero digit.
enum class SecondDigits { Auto, None, Millis, Micros, Nanos };

// The time in UTC as RFC 3339, e.g. 2026-12-14T15:45:01.250+00:00; with zulu the offset is "Z".
std::string rfc3339_utc(SystemTime time, SecondDigits digits = SecondDigits::Auto, bool zulu = false);
std::string rfc3339_utc_now(SecondDigits digits = SecondDigits::Auto, bool zulu = false);

// An instant read from an RFC 3339 text: whole seconds since the Unix epoch (rounded down) and the
// nanoseconds past them. Instants compare in time order.
struct Rfc3339Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const Rfc3339Instant&) const = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)": "T" or "t" or one blank between date and
// time, "Z" or "z", any number of fraction digits (nanoseconds kept), second 60 read as 59. No white
// space around it; a date without a time, an impossible date or a missing offset give nothing.
std::optional<Rfc3339Instant> parse_rfc3339(std::string_view text);

// The local time in a strftime format ("%H:%M:%S", "%Y-%m-%d-%H%M%S", "%d.%m.%Y %H:%M:%S").
std::string local_time_text(SystemTime time, const char* format);
std::string local_time_now(const char* format);
