// The person's country as a two-letter code, for instructions to agents about searching places.
// Read once per process from the territory of the locale that governs addresses (LC_ALL, else
// LC_ADDRESS, else LANG).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

using EnvLookup = std::function<const char*(const char* name)>;

// The territory of a locale name ("language[_territory][.codeset][@modifier]"): "de_CH.UTF-8" ->
// "CH"; "" when it names none.
std::string_view locale_territory(std::string_view locale);

// Two ASCII letters other than "XX" (any case), in upper case; anything else (numeric areas such as
// "419", other lengths) gives the empty text.
std::string accept_region(std::string_view name);

// The reading itself.
std::string read_machine_region(const EnvLookup& env);
std::string read_machine_region();

// `machine_region`: the first completed reading, kept for the life of the process.
std::string machine_region();

Status register_machine_region_commands();
