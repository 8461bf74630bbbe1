/*
 * Writes JSON values as text; invalid UTF-8 in strings becomes U+FFFD rather than an exception.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string json_text_pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}
