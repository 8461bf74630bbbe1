/*
 * Makes random identifiers: version-4 UUIDs through libuuid, UUID text from given bytes, a format
 * check for UUID text, and random bytes or hex from OpenSSL's generator.
 */
#include "core/ids.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <algorithm>

#include "core/codec.h"

std::string uuid_v4() {
  uuid_t raw;
  ::uuid_generate_random(raw);
  // 36 characters plus the terminating NUL that the unparse call writes.
  char text[37];
  ::uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

std::string uuid_text(std::span<const uint8_t, 16> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before the bytes at indices 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

namespace {
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool parses_as_uuid(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text)
      if (!hex_digit(c)) return false;
    return true;
  }
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !hex_digit(text[i])) return false;
  }
  return true;
}

Result<std::string> random_bytes(size_t n) {
  std::string bytes(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (size_t done = 0; done < n;) {
    // RAND_bytes takes an int count, so the bytes come in pieces of at most 1 MiB; n of zero
    // returns an empty string without any call.
    size_t chunk = std::min<size_t>(n - done, 1 << 20);
    if (::RAND_bytes(out + done, static_cast<int>(chunk)) != 1)
      return fail("The system's random source gave no random bytes. Try again; restart the computer if it keeps failing.");
    done += chunk;
  }
  return bytes;
}

Result<std::string> random_hex(size_t n) {
  std::string bytes = TRY(random_bytes(n));
  return hex_lower(bytes);
}
