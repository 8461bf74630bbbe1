/*
 * Reads environment variables as switches or token-like text; a value that is not valid UTF-8
 * counts as unset.
 */
#include "core/env.h"

#include <stdlib.h>

#include "core/utf8.h"

namespace {

std::optional<std::string_view> env_value(std::string_view name) {
  const char* value = ::getenv(std::string(name).c_str());
  if (!value || !utf8_valid(value)) return std::nullopt;
  return std::string_view(value);
}

// C0 controls, DEL and the C1 range U+0080 to U+009F.
bool control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool env_flag(std::string_view name) {
  auto value = env_value(name);
  if (!value) return false;
  std::string_view trimmed = trim_unicode_space(*value);
  return !trimmed.empty() && trimmed != "0" && trimmed != "false";
}

std::optional<std::string> env_text(std::string_view name) {
  auto value = env_value(name);
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(*value);
  if (trimmed.empty()) return std::nullopt;
  // Walks the text by code point, so an inner space as in "a b" or a tab rejects the whole value.
  for (size_t at = 0; at < trimmed.size();) {
    char32_t c = utf8_next(trimmed, at);
    if (unicode_white_space(c) || control_character(c)) return std::nullopt;
  }
  return std::string(trimmed);
}
