/*
 * Classifies, validates and lossily decodes UTF-8, and trims Unicode white space. utf8_scan_one
 * holds the well-formed byte ranges; utf8_valid and append_utf8_lossy both step over ASCII
 * themselves, call it at each byte of 0x80 or above, and advance by the len it reports. utf8_next
 * decodes without any check, and trim_unicode_space relies on it, so trimming needs text that is
 * already valid.
 */
#include "core/utf8.h"

#include <cstdint>

Utf8Seq utf8_scan_one(const uint8_t* p, size_t avail, size_t& len) {
  const uint8_t b = p[0];
  if (b < 0x80) {
    len = 1;
    return Utf8Seq::valid;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 only start overlong two-byte forms, and 0x80..0xBF and 0xF5..0xFF start nothing,
  // so all of them fall to the else branch as one invalid byte.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    len = 1;
    return Utf8Seq::invalid;
  }
  for (size_t k = 1; k <= need; ++k) {
    // Running out of bytes is reported before the range test, so a buffer ending after E2 82 gives
    // unfinished with len 2.
    if (k >= avail) {
      len = k;
      return Utf8Seq::unfinished;
    }
    const uint8_t c = p[k];
    // Only the second byte has a narrowed range; E0 A0 80 passes, while the overlong E0 9F BF
    // stops at k = 1.
    const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      // len counts only the bytes before the offending one, so the caller resumes there: E2 41
      // gives invalid with len 1, then the 41 is read as ASCII.
      len = k;
      return Utf8Seq::invalid;
    }
  }
  len = need + 1;
  return Utf8Seq::valid;
}

bool utf8_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (utf8_scan_one(p + i, n - i, len) != Utf8Seq::valid) return false;
    i += len;
  }
  return true;
}

void append_utf8_lossy(std::span<const uint8_t> bytes, std::string& out) {
  constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    if (run > i) {
      out.append(reinterpret_cast<const char*>(p + i), run - i);
      i = run;
      if (i >= n) break;
    }
    size_t len = 0;
    if (utf8_scan_one(p + i, n - i, len) == Utf8Seq::valid) {
      out.append(reinterpret_cast<const char*>(p + i), len);
    } else {
      // Invalid and unfinished both become one U+FFFD; i still advances by len, which is at least
      // 1, so the loop always moves on.
      out.append(kReplacement);
    }
    i += len;
  }
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  append_utf8_lossy(bytes, out);
  return out;
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t utf8_next(std::string_view text, size_t& at) {
  const auto b0 = static_cast<uint8_t>(text[at]);
  // The length comes from the lead byte alone, and the loop below reads no byte past the text's
  // end.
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
