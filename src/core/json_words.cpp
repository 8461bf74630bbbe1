/*
 * Builds the error sentences of the JSON readers from three kinds of words: words for the value
 * found, words for the kind expected, and sentence templates that join the two. found() looks at
 * the parsed value's type and passes it to the matching found_* helper. Those helpers use quoted()
 * for strings and float_text() for doubles. variant_list() gives the shared list form used by
 * unknown_variant() and unknown_field().
 */
#include "core/json_words.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace json_words {

namespace {

// Debug-style quoting of a text: quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// Shortest text that reads back as the same double; whole numbers keep a ".0".
std::string float_text(double d) {
  // NaN and the infinities get fixed words before to_chars runs. A NaN's sign is not shown.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars with no format or precision writes the shortest text that reads back as the same
  // double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // A result with no point and no exponent gets ".0": 70.0 gives "70", which becomes "70.0". 80.5
  // stays "80.5" and 1e+300 stays as written.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string found_string(std::string_view text) { return "string " + quoted(text); }
std::string found_unsigned(uint64_t n) { return fmt::format("integer `{}`", n); }
std::string found_signed(int64_t n) { return fmt::format("integer `{}`", n); }
std::string found_float(double d) { return fmt::format("floating point `{}`", float_text(d)); }
std::string found_bool(bool b) { return fmt::format("boolean `{}`", b ? "true" : "false"); }

std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return found_bool(value.get<bool>());
    // nlohmann stores non-negative integers as number_unsigned and negative ones as
    // number_integer. Both are worded "integer `N`", so the reader cannot tell which one was
    // stored.
    case Json::value_t::number_unsigned: return found_unsigned(value.get<uint64_t>());
    case Json::value_t::number_integer: return found_signed(value.get<int64_t>());
    case Json::value_t::number_float: return found_float(value.get<double>());
    case Json::value_t::string: return found_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // A discarded value, and the fall-through after the switch, are worded as "null".
    case Json::value_t::discarded: return "null";
  }
  return "null";
}

std::string expected_struct(std::string_view name) { return fmt::format("struct {}", name); }

std::string variant_list(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three or more names get no "or": {a, b, c} gives "one of `a`, `b`, `c`".
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, variant_list(names));
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }
std::string at_position(std::string_view sentence, size_t line, size_t column) {
  return fmt::format("{} at line {} column {}", sentence, line, column);
}

std::string expected_enum(std::string_view name) { return fmt::format("enum {}", name); }
std::string struct_with_elements(std::string_view name, size_t count) {
  // Only a count of exactly 1 drops the "s": 1 gives "1 element", while 0 and 3 give "elements".
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}
std::string tuple_of_size(size_t count) { return fmt::format("a tuple of size {}", count); }
std::string unknown_field(std::string_view field, std::span<const std::string_view> fields) {
  // An empty field list gets its own sentence instead of "expected no variants".
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, variant_list(fields));
}

}  // namespace json_words
