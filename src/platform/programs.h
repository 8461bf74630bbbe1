// Finding and preparing programs: the search path with the per-user tool folders, lookups on it,
// the base environment every background child starts from, ready-made commands, running a command
// with input to its end, and splitting a command text into words.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/spawn.h"

// The workbench's environment at first use, with HOME set to the home folder and PATH to the
// workbench's PATH; never changed afterwards.
const std::map<std::string, std::string>& child_base_env();

// A PATH value: the workbench's own tools/node-24/bin, every entry of the current PATH, then
// ~/.local/bin, ~/.cargo/bin, ~/.bun/bin, ~/.npm-global/bin and the workbench's tools/node/bin,
// joined with ":". Read afresh on every call. Empty PATH entries (the current folder) are left out,
// as are the home folders when there is no home and any folder whose name holds ":".
std::string extended_search_path();

// The full path of `name` in the first entry of a PATH-form value (entries separated by ":", empty
// entries skipped) that holds an executable regular file of that name; nothing when none does.
std::optional<std::string> resolve_program_in_path(std::string_view name, std::string_view path_value);

// `name` on the extended search path.
std::optional<std::string> find_program(std::string_view name);

// The command shell that `powershell_command` runs: "/bin/sh" here (command texts are POSIX shell).
std::string find_powershell();

// Puts every entry of the base environment on the command (replacing entries of the same name) and
// removes PSModulePath when the program is the command shell.
void prepare_background_command(ProcessCommand& command);

// The Claude program: the setting when it is neither empty nor exactly "claude"; else "claude" on
// the extended search path, else on the base environment's PATH, else the bare text "claude".
std::string claude_program(std::string_view program_setting);

// A prepared background command for claude_program, with PATH set to the extended search path.
ProcessCommand claude_command(std::string_view program_setting);

// A command that runs the text in the command shell ("-c" and the text), PSModulePath removed.
// No base environment: callers that want it apply prepare_background_command.
ProcessCommand powershell_command(std::string_view text);

struct CommandOutput {
  int status = 0;       // the exit code, or 128 + the signal that ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs the command in its own group with piped standard streams; writes `input` to its standard
// input from a thread of its own while both outputs are read to their ends; then waits for it.
Result<CommandOutput> output_with_stdin(ProcessCommand command, std::string input);

inline constexpr const char* kCommandHasNul = "Agent command contains a NUL character";

// Splits a command text into words by POSIX shell word rules, without any expansion: blanks
// separate words; single quotes keep everything literally; double quotes keep everything except
// that a backslash escapes ", \, $ and `; outside quotes a backslash keeps the next character and a
// backslash-newline is dropped. A text of blanks gives an empty list; an unclosed quote or a
// trailing backslash is refused with a sentence.
Result<std::vector<std::string>> split_command_line(std::string_view text);
