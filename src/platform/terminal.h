// Terminals: shells in pseudo-terminals that belong to a session key, shared by the person (the
// front end's term_* commands), agents (the door's terminal verbs) and protocol sessions. One
// process-wide registry starts them, keeps them until they are removed, stops and signals them.
// Every shell is an owned process group, so stopping a terminal stops all it started.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/terminal_handshake.h"
#include "platform/terminal_payload.h"

struct App;
struct TermRead;  // the result record of reads (ipc/result_records.h)

inline constexpr size_t kTerminalsPerSession = 8;

// Receives every output chunk and notification of every terminal: (terminal id, session key, newly
// decoded text, offset after the chunk, the chunk's raw bytes, output closed). Called from any
// thread, never with a lock of the terminals held.
using TerminalOutputSink = std::function<void(const std::string& id, const std::string& session,
                                              std::string_view chunk, uint64_t offset,
                                              std::span<const uint8_t> bytes, bool output_closed)>;

// A process the workbench owns, as the activity view lists it; an empty project or session is absent.
struct ResourceOwner {
  std::string name;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::string kind;
  uint32_t pid = 0;
};

// The waits of the terminal layer; parameters so that tests need not wait long.
struct TerminalSettings {
  HandshakeWaits handshake;                       // 30 s for the shell to connect back
  std::chrono::milliseconds write_wait{2000};     // the longest a write keeps its caller
  std::chrono::milliseconds group_poll{20};       // the exit watcher's look at the group after the shell ended
  std::string shell;                              // the shell program; empty: find_terminal_shell()
  // After a failed start-up, the longest wait for the shell's output before it is reported.
  std::chrono::milliseconds startup_output_wait{1000};
  // Called by a start right after its first limit check (lets tests line up racing starts).
  std::function<void()> after_limit_check;
};
void set_terminal_settings(TerminalSettings settings);
TerminalSettings terminal_settings();

// Starts a shell running `command` in a new terminal of the session and returns its id ("t1",
// "t2", ...). Blocks until the shell has answered the start-up handshake. An empty cwd means none.
// Extra environment entries with an empty value that name a connection credential variable remove
// that variable; every other entry is set.
Result<std::string> start_terminal(const std::string& session, const std::string& command, const std::string& cwd,
                                   uint16_t cols, uint16_t rows,
                                   const std::map<std::string, std::string>& extra_env);
Result<std::string> start_terminal_without_env(const std::string& session, const std::string& command,
                                               const std::string& cwd, uint16_t cols, uint16_t rows);

// Ends the terminal's process group; the entry stays (reads still give its output and exit code).
// Lenient: a missing id and a failing signal count as success; another session is still refused.
Status kill_terminal(const std::string& id, const std::optional<std::string>& session, bool lenient);
// Removes every terminal of the session and ends the groups that still live.
void kill_session_terminals(const std::string& session);
// Sends signal 9/15 (end), 19 (pause) or 18 (resume) to every running terminal of the session.
Status signal_session_terminals(const std::string& session, uint32_t signal);
bool session_has_terminals(const std::string& session);
// One record per terminal whose shell still runs.
std::vector<ResourceOwner> terminal_resource_owners();
// Replaces the sink; terminals already running keep the one they started with.
void set_terminal_output_sink(TerminalOutputSink sink);

// The output from byte `since` on (the oldest kept byte when it fell off), with the exit code,
// the closed flag and the needs-input flag (false once the shell has exited).
Result<TermRead> read_terminal(const std::string& id, uint64_t since, const std::optional<std::string>& session);
// Writes into the terminal's input; waits at most the write wait (2 s) for the bytes to go through.
Status write_terminal(const std::string& id, std::span<const uint8_t> bytes, const std::optional<std::string>& session);
// Line feeds become carriage returns (the Enter key); a CR LF pair becomes one carriage return.
std::string newlines_to_carriage_returns(std::string_view text);
Status resize_terminal(const std::string& id, uint16_t cols, uint16_t rows);
Status set_terminal_needs_input(const std::string& session, const std::string& id, bool needs_input);

// The sink the application installs: turns a sink call into a "term-output" event.
void emit_term_output(App& app, const std::string& id, const std::string& session, std::string_view chunk,
                      uint64_t offset, std::span<const uint8_t> bytes, bool output_closed);
// An emitter of events whose payload is already compact JSON text (the shell's pages take JSON
// text, so this path skips building a JSON value per output byte).
using JsonTextEmit = std::function<void(std::string_view event, std::string_view payload_json)>;
// Installs the terminals' sink for this application: through `emit_text` when given (the payload
// written by write_term_output_payload into a reused buffer), else emit_term_output.
void install_terminal_output_sink(App& app, JsonTextEmit emit_text = {});

// The answer of the door's read verb: output, offset, exited (when set), needsInput. (The result of
// term_read is the TermRead record itself.)
Json term_read_door_json(const TermRead& read);

// Quotes a word for sh: '...' with each ' written as '\''.
std::string sh_quote(std::string_view word);

// The shell terminals run: bash on the search path, else /bin/bash.
std::string find_terminal_shell();

// Registers the term_* commands with the command table.
Status register_terminal_commands();
