// UTF-8 checks, lossy decoding and Unicode white space, for texts read from files, the environment
// and child processes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What the bytes at the start of a buffer hold.
enum class Utf8Seq { valid, invalid, unfinished };

// Classifies the sequence that starts at p[0] (avail >= 1 bytes). `len` is its length when valid,
// the length of its maximal invalid subpart when invalid, and the bytes present when unfinished
// (the buffer ends before a character that could still become valid).
Utf8Seq utf8_scan_one(const uint8_t* p, size_t avail, size_t& len);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Appends the bytes to `out` as UTF-8 text; each maximal invalid subsequence (and an unfinished
// character at the end) becomes one U+FFFD.
void append_utf8_lossy(std::span<const uint8_t> bytes, std::string& out);
std::string utf8_lossy(std::span<const uint8_t> bytes);

// True for the characters with the Unicode White_Space property.
bool unicode_white_space(char32_t c);

// The text without Unicode white space at either end. The text must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Decodes the character that starts at `at` of valid UTF-8 text and moves `at` past it.
char32_t utf8_next(std::string_view text, size_t& at);
