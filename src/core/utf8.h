// UTF-8 checks and Unicode white space, for texts read from files and the environment.
#pragma once
#include <string_view>

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool unicode_white_space(char32_t c);

// The text without Unicode white space at either end. The text must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

// Decodes the character that starts at `at` of valid UTF-8 text and moves `at` past it.
char32_t utf8_next(std::string_view text, size_t& at);
