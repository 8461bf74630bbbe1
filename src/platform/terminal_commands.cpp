// The front end's terminal commands. They reach every terminal (no session check) and return the
// operation's result or its error sentence unchanged.
#include <nlohmann/json.hpp>

#include "ipc/command.h"
#include "ipc/result_records.h"
#include "platform/terminal.h"

namespace {

// Plain conversion keeps only the low 16 bits, so 70000 becomes 4464.
uint16_t count16(const CommandArgs& args, std::string_view key) { return static_cast<uint16_t>(args.count(key)); }

Result<Json> term_run(const CommandArgs& args) {
  // No extra entries are passed, so nothing is unset; the answer is the new id as a JSON string.
  std::string id = TRY(start_terminal(args.text("session"), args.text("command"), args.text("cwd"),
                                      count16(args, "cols"), count16(args, "rows"), {}));
  return Json(id);
}

Result<Json> term_read(const CommandArgs& args) {
  // No session is passed, so any terminal can be read.
  TermRead read = TRY(read_terminal(args.text("id"), args.count("since"), std::nullopt));
  return Json(read);
}

Result<Json> term_write(const CommandArgs& args) {
  const std::string& input = args.text("input");
  // The bytes go in unchanged; line feeds are not turned into carriage returns.
  TRY(write_terminal(args.text("id"), {reinterpret_cast<const uint8_t*>(input.data()), input.size()}, std::nullopt));
  return Json(nullptr);
}

Result<Json> term_resize(const CommandArgs& args) {
  TRY(resize_terminal(args.text("id"), count16(args, "cols"), count16(args, "rows")));
  return Json(nullptr);
}

Result<Json> term_kill(const CommandArgs& args) {
  // Not lenient: an unknown id or a failing signal is returned as the error.
  TRY(kill_terminal(args.text("id"), std::nullopt, false));
  return Json(nullptr);
}

Result<Json> term_kill_session(const CommandArgs& args) {
  kill_session_terminals(args.text("session"));
  return Json(nullptr);
}

}  // namespace

Status register_terminal_commands() {
  // The first failing registration returns at once, so the commands after it stay unregistered.
  TRY(register_command("term_run", term_run));
  TRY(register_command("term_read", term_read));
  TRY(register_command("term_write", term_write));
  TRY(register_command("term_resize", term_resize));
  TRY(register_command("term_kill", term_kill));
  TRY(register_command("term_kill_session", term_kill_session));
  return ok();
}
