// Reading the workbench's own environment.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// An environment switch: on when the variable is set, valid text, and its value without surrounding
// white space is neither empty, "0" nor "false" (exact spelling: "FALSE" counts as on).
bool env_flag(std::string_view name);

// A token-like value: the variable's text without surrounding white space; nothing when it is unset,
// not valid text, empty, or holds white space or a control character inside.
std::optional<std::string> env_text(std::string_view name);
