/*
 * Reads the system clock as Unix counts, writes instants as RFC 3339 text in UTC, reads RFC 3339
 * text back into whole seconds and nanoseconds, and formats local time with strftime. The private
 * split helper turns a time point into floored seconds plus a non-negative nanosecond rest;
 * rfc3339_utc and local_time_text both build on it. Calendar arithmetic in both directions goes
 * through the date library's days and year_month_day. The *_now functions read system_clock::now
 * and pass it on.
 */
#include "core/time_text.h"

#include <time.h>

#include <date/date.h>
#include <fmt/format.h>

#include <mutex>

namespace chr = std::chrono;

namespace {

// A system time split into whole seconds (rounded down) and nanoseconds past them.
struct Split {
  int64_t seconds;
  uint32_t nanos;
};

// Flooring, not truncating, keeps nanos in 0..999'999'999 for times before 1970: a time 1.5 s
// before the epoch gives seconds -2 and nanos 500'000'000.
Split split(SystemTime time) {
  auto since = chr::duration_cast<chr::nanoseconds>(time.time_since_epoch());
  auto seconds = chr::floor<chr::seconds>(since);
  return {seconds.count(), static_cast<uint32_t>((since - seconds).count())};
}

}  // namespace

unsigned __int128 unix_nanos_now() {
  auto since = chr::duration_cast<chr::nanoseconds>(chr::system_clock::now().time_since_epoch()).count();
  // A reading before the epoch is clamped to 0 rather than wrapped by the unsigned cast; the
  // millisecond and second versions divide this value, so they share the clamp.
  return since < 0 ? 0 : static_cast<unsigned __int128>(since);
}

uint64_t unix_millis_now() { return static_cast<uint64_t>(unix_nanos_now() / 1'000'000); }

uint64_t now_unix_seconds() { return static_cast<uint64_t>(unix_nanos_now() / 1'000'000'000); }

Result<unsigned __int128> unix_millis() {
  auto since = chr::duration_cast<chr::nanoseconds>(chr::system_clock::now().time_since_epoch()).count();
  // Unlike unix_millis_now, a reading before the epoch is a failure, not 0; otherwise the
  // nanosecond count divided by 1'000'000 gives whole milliseconds.
  if (since < 0) return fail("second time provided was later than self");
  return static_cast<unsigned __int128>(since) / 1'000'000;
}

std::string rfc3339_utc(SystemTime time, SecondDigits digits, bool zulu) {
  Split s = split(time);
  auto day = date::floor<date::days>(date::sys_seconds(chr::seconds(s.seconds)));
  date::year_month_day ymd(day);
  // Because day is floored, of_day is always 0..86'399: seconds 90'061 gives day 1 and of_day
  // 3'661, printed as 1970-01-02T01:01:01.
  int64_t of_day = s.seconds - chr::duration_cast<chr::seconds>(day.time_since_epoch()).count();
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 of_day / 3600, of_day / 60 % 60, of_day % 60);
  // Auto picks the fewest digits that lose nothing: nanos 250'000'000 gives Millis (.250), nanos
  // 1'000 gives Micros (.000001), nanos 1'500 gives Nanos (.000001500).
  if (digits == SecondDigits::Auto) {
    digits = s.nanos == 0                ? SecondDigits::None
             : s.nanos % 1'000'000 == 0 ? SecondDigits::Millis
             : s.nanos % 1'000 == 0     ? SecondDigits::Micros
                                        : SecondDigits::Nanos;
  }
  // An explicit Millis or Micros drops the lower digits by integer division and never rounds;
  // None, and Auto already replaced above, add nothing.
  switch (digits) {
    case SecondDigits::Millis: text += fmt::format(".{:03}", s.nanos / 1'000'000); break;
    case SecondDigits::Micros: text += fmt::format(".{:06}", s.nanos / 1'000); break;
    case SecondDigits::Nanos: text += fmt::format(".{:09}", s.nanos); break;
    default: break;
  }
  text += zulu ? "Z" : "+00:00";
  return text;
}

std::string rfc3339_utc_now(SecondDigits digits, bool zulu) {
  return rfc3339_utc(chr::system_clock::now(), digits, zulu);
}

namespace {

// Reads exactly n decimal digits at `at`.
bool digits_at(std::string_view text, size_t at, size_t n, int& value) {
  // The range is checked before any byte is read, so a short text fails instead of reading past
  // its end; value may be partly written when it fails.
  if (at + n > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Rfc3339Instant> parse_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  // The size check of 19 guards every fixed index read directly below (t[4] up to t[16] and digits
  // up to index 18); the year's digits_at does its own bounds check.
  if (!digits_at(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits_at(t, 5, 2, month) || t[7] != '-' ||
      !digits_at(t, 8, 2, day))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!digits_at(t, 11, 2, hour) || t[13] != ':' || !digits_at(t, 14, 2, minute) || t[16] != ':' ||
      !digits_at(t, 17, 2, second))
    return std::nullopt;
  // Only ranges are checked here: second 60 passes so a leap second can be read, and the day
  // against its month and leap year is checked by ymd.ok(), so 2023-02-29 gives nothing.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;

  size_t at = 19;
  uint32_t nanos = 0;
  // Each digit is weighted by scale, starting at 100'000'000; after nine digits scale is 0, so
  // extra digits are accepted but add nothing: .1234567891 gives 123'456'789.
  if (at < t.size() && t[at] == '.') {
    ++at;
    size_t first = at;
    uint32_t scale = 100'000'000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      nanos += static_cast<uint32_t>(t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A dot with no digit after it is refused.
    if (at == first) return std::nullopt;
  }
  int offset_seconds = 0;
  // The offset is required: a text that ends right after the seconds or the fraction gives
  // nothing.
  if (at >= t.size()) return std::nullopt;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int oh, om;
    // The offset must be exactly sign, two digits, colon, two digits; at + 3 < size guards the
    // direct read of the colon.
    if (!digits_at(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits_at(t, at + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // +05:30 gives 19'800 seconds, subtracted below, so 12:00:00+05:30 becomes 06:30:00 UTC.
    offset_seconds = (oh * 3600 + om * 60) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Any bytes after the offset make the whole text invalid.
  if (at != t.size()) return std::nullopt;

  if (second == 60) second = 59;  // a leap second counts as the second before it
  int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // days counts from 1970-01-01 and is negative before it, so seconds follow the same floored rule
  // as Split; offsets are whole minutes, so nanos needs no change.
  int64_t seconds = days * 86'400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return Rfc3339Instant{seconds, nanos};
}

std::string local_time_text(SystemTime time, const char* format) {
  static std::once_flag zone_read;
  // tzset runs once per process before the first localtime_r, which POSIX does not require to read
  // the zone itself.
  std::call_once(zone_read, [] { ::tzset(); });
  time_t seconds = static_cast<time_t>(split(time).seconds);
  struct tm local {};
  // When the conversion fails the result is empty text.
  if (!::localtime_r(&seconds, &local)) return {};
  char buffer[256];
  // strftime returns 0 both when the text would not fit in 255 bytes plus the terminator and when
  // the formatted text is empty; either way the result is empty.
  size_t n = ::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string local_time_now(const char* format) { return local_time_text(chr::system_clock::now(), format); }
