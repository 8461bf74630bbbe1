#include "core/utf8.h"

#include <cstdint>

bool utf8_valid(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    const auto b1 = static_cast<uint8_t>(bytes[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      const auto b = static_cast<uint8_t>(bytes[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t utf8_next(std::string_view text, size_t& at) {
  const auto b0 = static_cast<uint8_t>(text[at]);
  size_t extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k <= extra && at + k < text.size(); ++k)
    c = (c << 6) | (static_cast<uint8_t>(text[at + k]) & 0x3F);
  at += extra + 1;
  return c;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: decode forward while white.
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!unicode_white_space(utf8_next(text, next))) break;
    start = next;
  }
  // Trailing: step back to each character's first byte.
  size_t end = text.size();
  while (end > start) {
    size_t begin = end - 1;
    while (begin > start && (static_cast<uint8_t>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    if (!unicode_white_space(utf8_next(text, probe))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}
