// The one JSON value type of the program. Objects keep their keys in insertion order, so records
// come out in the key order their writers give. Only the forward declaration here: include
// <nlohmann/json.hpp> in the .cpp files that build or read values.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>

using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string json_text(const Json& value);
// Indented JSON text (two spaces), with the same replacement.
std::string json_text_pretty(const Json& value);
