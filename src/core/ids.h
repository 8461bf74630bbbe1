// Random identifiers: version-4 UUIDs and random bytes from the operating system's source.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

// A new random version-4 UUID, 36 characters, lower-case hexadecimal with hyphens (8-4-4-4-12).
std::string uuid_v4();

// Sixteen bytes in the UUID text form: lower-case hexadecimal, "-" after bytes 4, 6, 8 and 10.
std::string uuid_text(std::span<const uint8_t, 16> bytes);

// True when the text is a UUID in its plain 32-digit or hyphenated 36-character form, digits of
// either case.
bool parses_as_uuid(std::string_view text);

// n bytes from the operating system's random source.
Result<std::string> random_bytes(size_t n);

// n random bytes written as 2n lower-case hexadecimal characters.
Result<std::string> random_hex(size_t n);
