// What a terminal's shell starts with: its script, its environment and its starting folder.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

using EnvMap = std::map<std::string, std::string>;

// True only for an empty value under one of the connection credential variables: such an entry of
// a terminal's extra environment means "remove this variable".
bool is_connection_credential_var(std::string_view name, std::string_view value);

// The terminal's script: one `unset NAME` line per credential variable to remove (sorted), a line
// feed, then the command.
std::string terminal_script(const EnvMap& extra_env, std::string_view command);

// The shell's environment, each step over the last: the base environment, PATH set to the search
// path, PSModulePath removed, the extra entries (credential removals, then values as given), TERM,
// and LANG=C.UTF-8 when no variable names a UTF-8 locale.
EnvMap terminal_environment(const EnvMap& base, const std::string& search_path, const EnvMap& extra_env);

// True when a locale name is a UTF-8 one ("C.UTF-8", "en_US.utf8").
bool names_utf8_locale(std::string_view locale);

// The folder the shell starts in: cwd ("~" expanded) when it names an existing folder, else the
// environment's USERPROFILE (or HOME) when that exists, else the workbench's current folder.
std::string terminal_start_folder(const std::string& cwd, const EnvMap& env);

// "NAME=value" entries for a child's environment.
std::vector<std::string> env_entries(const EnvMap& env);
