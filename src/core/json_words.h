// The one vocabulary of the JSON readers' error sentences: what was found and what was expected.
// Found values read like "integer `70000`", "string \"abc\"", "floating point `80.5`", "null",
// "boolean `true`", "sequence", "map"; expected kinds like "u16", "i64", "a string", "a boolean",
// "struct Change". Sentences: "invalid type: {found}, expected {expected}" and the rest below.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

namespace json_words {

// Expected-kind words.
inline constexpr const char* kString = "a string";
inline constexpr const char* kBool = "a boolean";
inline constexpr const char* kSequence = "a sequence";
inline constexpr const char* kMap = "a map";
inline constexpr const char* kU8 = "u8";
inline constexpr const char* kU16 = "u16";
inline constexpr const char* kU32 = "u32";
inline constexpr const char* kU64 = "u64";
inline constexpr const char* kI32 = "i32";
inline constexpr const char* kI64 = "i64";
inline constexpr const char* kF64 = "f64";

// The found-value word of a parsed value (strings quoted and escaped, numbers in backticks).
std::string found(const Json& value);
std::string found_string(std::string_view text);
std::string found_unsigned(uint64_t n);
std::string found_signed(int64_t n);
std::string found_float(double d);
std::string found_bool(bool b);

// "struct Name"
std::string expected_struct(std::string_view name);
// The list form of variant names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; none: "no variants".
std::string variant_list(std::span<const std::string_view> names);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
inline constexpr const char* kTrailing = "trailing characters";
// Appends " at line {line} column {column}" to a reader's sentence.
std::string at_position(std::string_view sentence, size_t line, size_t column);

// Further words of the strict record readers (src/core/json_read.h).
inline constexpr const char* kFoundSequence = "sequence";
inline constexpr const char* kFoundMap = "map";
inline constexpr const char* kUnit = "unit";
inline constexpr const char* kSingleKeyMap = "map with a single key";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";
// "enum Name"
std::string expected_enum(std::string_view name);
// "struct Name with 3 elements", "struct Name with 1 element": the array form of a record.
std::string struct_with_elements(std::string_view name, size_t count);
// "a tuple of size 2"
std::string tuple_of_size(size_t count);
// "unknown field `x`, expected one of `a`, `b`, `c`" (the field list in the variant-list form).
std::string unknown_field(std::string_view field, std::span<const std::string_view> fields);

// Syntax sentences of the JSON text reader.
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kInvalidUnicode = "invalid unicode code point";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";

}  // namespace json_words
