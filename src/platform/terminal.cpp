#include "platform/terminal.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/diag.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "ipc/result_records.h"
#include "platform/process_groups.h"
#include "platform/programs.h"
#include "platform/pty.h"
#include "platform/spawn.h"
#include "platform/terminal_env.h"
#include "platform/terminal_output.h"
#include "platform/terminal_payload.h"
#include "platform/terminal_text.h"

namespace {

constexpr const char* kRegistryPoisoned = "terminal registry lock poisoned";
constexpr size_t kReadBlock = 4096;

// One terminal: the registry entry and what its reader thread, exit watcher and write jobs share.
struct TerminalState {
  std::string id;
  std::string session;
  uint32_t group = 0;  // the shell's pid, the key of its process group
  Guarded<PtyMasterRef> console;  // emptied by the exit watcher once the group has ended
  Guarded<PtyMasterRef> writer;   // the terminal's input; also the reader's cursor reply
  Guarded<TerminalOutput> output;
  SharedExitCode exit_code;       // empty while the shell runs; -1 when waiting for it failed
  std::atomic<bool> needs_input{false};
  UniqueFd wake;                  // signalled when the console is closed; the reader then ends
  // Set once the reader has stored the last of the output.
  std::mutex ended_mutex;
  std::condition_variable ended_signal;
  bool ended = false;
};
using TerminalRef = std::shared_ptr<TerminalState>;

struct Terminals {
  Guarded<std::map<std::string, TerminalRef>> terminals;
  std::atomic<uint64_t> ids{0};
  Guarded<TerminalOutputSink> sink;
  Guarded<TerminalSettings> settings;
};

// Created on first use and never destroyed: detached threads may still reach it at exit.
Terminals& registry() {
  static Terminals* terminals = new Terminals();
  return *terminals;
}

std::string limit_text() {
  return fmt::format("this session already has {} running terminals; kill one via term/kill before starting another",
                     kTerminalsPerSession);
}

std::string missing_text(const std::string& id) {
  return fmt::format("no terminal {} here; start one with term/run", id);
}

std::optional<int32_t> exit_code_of(TerminalState& terminal) {
  auto code = terminal.exit_code.lock();
  if (!code) return std::nullopt;
  return **code;
}

// A terminal runs while its shell runs, and after that while its group still holds a process.
bool is_running(TerminalState& terminal) {
  if (!exit_code_of(terminal)) return true;
  return process_group_alive(terminal.group);
}

// Calls the sink; a sink that throws loses its call, never the terminal's thread.
void call_sink(const TerminalOutputSink& sink, const TerminalState& terminal, std::string_view chunk, uint64_t offset,
               std::span<const uint8_t> bytes, bool output_closed) {
  if (!sink) return;
  try {
    sink(terminal.id, terminal.session, chunk, offset, bytes, output_closed);
  } catch (const std::exception& error) {
    diag(fmt::format("terminal {}: the output sink failed: {}", terminal.id, error.what()));
  }
}

TerminalOutputSink current_sink() {
  auto sink = registry().sink.lock();
  if (!sink) return {};
  return **sink;
}

uint64_t output_offset(TerminalState& terminal) {
  auto output = terminal.output.lock();
  return output ? (*output)->offset() : 0;
}

Result<TerminalRef> find_terminal(const std::string& id, const std::optional<std::string>& session) {
  auto map = TRY(registry().terminals.lock(kRegistryPoisoned));
  auto it = map->find(id);
  if (it == map->end()) return fail(missing_text(id));
  if (session && it->second->session != *session) return fail("terminal belongs to another session");
  return it->second;
}

// Writes the answer "row 1, column 1" to a cursor-position request.
bool answer_cursor_request(TerminalState& terminal) {
  auto writer = terminal.writer.lock();
  if (!writer || !**writer) return false;  // the writer is unavailable: the reader ends
  return pty_write_all((**writer)->fd.get(), kCursorReply).has_value();
}

// Reads the console's output in blocks until it ends (end of file or EIO when the last holder of
// the terminal's slave side is gone, or the exit watcher's wake-up after the group ended), stores
// every block and hands it to the sink. The first cursor-position request is answered and never
// stored.
void terminal_reader_thread(TerminalRef terminal, PtyMasterRef master, TerminalOutputSink sink) {
  std::array<uint8_t, kReadBlock> buffer{};
  CursorRequestFilter filter;
  Utf8Carry carry;
  std::string text;
  std::vector<uint8_t> filtered;
  const int fd = master->fd.get();

  auto deliver = [&](std::span<const uint8_t> chunk) {
    if (chunk.empty()) return;
    uint64_t offset = 0;
    {
      auto output = terminal->output.lock();
      if (!output) return;
      offset = (*output)->append(chunk);
    }
    if (sink) {
      carry.decode(chunk, text);
      call_sink(sink, *terminal, text, offset, chunk, false);
    }
  };
  // False ends the loop: the cursor reply could not be written.
  auto handle = [&](std::span<const uint8_t> raw) -> bool {
    if (filter.passing()) {
      deliver(raw);
      return true;
    }
    filtered.clear();
    bool found = filter.feed(raw, filtered);
    deliver(filtered);
    return !found || answer_cursor_request(*terminal);
  };
  // Reads what the console still holds without waiting.
  auto drain = [&] {
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) return;
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0 || !handle({buffer.data(), static_cast<size_t>(n)})) return;
    }
  };

  pollfd watched[2] = {{fd, POLLIN, 0}, {terminal->wake.get(), POLLIN, 0}};
  bool reply_failed = false;
  for (;;) {
    int r = ::poll(watched, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        if (!handle({buffer.data(), static_cast<size_t>(n)})) {
          reply_failed = true;
          break;
        }
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // end of output, or EIO once no process holds the terminal any more
    }
    if (watched[1].revents) {
      drain();
      break;
    }
  }
  // The output counts as closed once the console is: after the group has ended and the exit code
  // is known. The slave side may close earlier (EIO) while the group still runs.
  if (!reply_failed) {
    pollfd closed{terminal->wake.get(), POLLIN, 0};
    while (!(closed.revents & POLLIN)) {
      if (::poll(&closed, 1, -1) < 0 && errno != EINTR) break;
    }
  }

  filtered.clear();
  filter.finish(filtered);
  deliver(filtered);
  uint64_t offset = 0;
  {
    auto output = terminal->output.lock();
    if (output) {
      (*output)->closed = true;
      offset = (*output)->offset();
    }
  }
  {
    std::lock_guard lock(terminal->ended_mutex);
    terminal->ended = true;
    terminal->ended_signal.notify_all();
  }
  if (sink) call_sink(sink, *terminal, carry.finish(), offset, {}, true);
}

// Waits for the shell to end and records its exit code, reports the exit, waits until the whole
// group has ended, then closes the console, which ends the reader.
void terminal_exit_watcher(TerminalRef terminal, SpawnedChild child, TerminalOutputSink sink,
                           std::chrono::milliseconds group_poll) {
  Result<int> code = wait_child(child);
  if (child.pidfd >= 0) {
    ::close(child.pidfd);
    child.pidfd = -1;
  }
  {
    auto slot = terminal->exit_code.lock();
    if (slot) **slot = code ? *code : -1;
  }
  if (sink) call_sink(sink, *terminal, "", output_offset(*terminal), {}, false);
  while (process_group_alive(terminal->group)) std::this_thread::sleep_for(group_poll);
  {
    auto console = terminal->console.lock();
    if (console) (*console)->reset();
  }
  signal_event_fd(terminal->wake.get());
}

// Stops a shell that never became a terminal and reaps it.
void stop_unregistered_shell(SpawnedChild& child) {
  (void)signal_process_group(static_cast<uint32_t>(child.pid), 9);
  (void)wait_child(child);
  if (child.pidfd >= 0) ::close(child.pidfd);
  child.pidfd = -1;
}

template <class T>
void put(Guarded<T>& guarded, T value) {
  auto held = guarded.lock();
  if (held) **held = std::move(value);
}

}  // namespace

void set_terminal_settings(TerminalSettings settings) { put(registry().settings, std::move(settings)); }

TerminalSettings terminal_settings() {
  auto settings = registry().settings.lock();
  return settings ? **settings : TerminalSettings{};
}

std::string find_terminal_shell() {
  if (auto bash = find_program("bash")) return *bash;
  return "/bin/bash";
}

Result<std::string> start_terminal(const std::string& session, const std::string& command, const std::string& cwd,
                                   uint16_t cols, uint16_t rows, const std::map<std::string, std::string>& extra_env) {
  TerminalSettings settings = terminal_settings();
  const std::string program = settings.shell.empty() ? find_terminal_shell() : settings.shell;
  settings.handshake.shell_name = std::filesystem::path(program).filename().string();  // named in its time-out

  // Forget this session's terminals that no longer run, then check the limit.
  {
    auto map = TRY(registry().terminals.lock(kRegistryPoisoned));
    size_t count = 0;
    for (auto it = map->begin(); it != map->end();) {
      if (it->second->session != session) {
        ++it;
      } else if (!is_running(*it->second)) {
        it = map->erase(it);
      } else {
        ++count;
        ++it;
      }
    }
    if (count >= kTerminalsPerSession) return fail(limit_text());
  }
  if (settings.after_limit_check) settings.after_limit_check();

  ShellHandshake handshake = TRY(prepare_shell_handshake());
  const std::string script = terminal_script(extra_env, command);

  auto pty = open_pty(cols, rows);
  if (!pty) return fail("pty open failed: " + pty.error());

  const EncodedShellCommand encoded = encode_shell_command(handshake, script);
  EnvMap env = terminal_environment(child_base_env(), extended_search_path(), extra_env);
  for (const auto& [name, value] : encoded.env) env[name] = value;

  ProcessCommand shell;
  shell.program = program;
  shell.args = {"--noprofile", "--norc", "-c", encoded.argument};
  shell.cwd = terminal_start_folder(cwd, env);
  shell.env = env_entries(env);
  const int slave = pty->slave.get();
  shell.fds = {{slave, 0}, {slave, 1}, {slave, 2}};
  shell.controlling_tty = true;

  auto started = spawn_in_job(shell);
  pty->slave.reset();  // the shell holds the terminal now; ours would keep its output open
  if (!started) return fail("spawn failed: " + started.error());
  SpawnedChild child = *started;
  if (child.pid <= 0) {
    stop_unregistered_shell(child);
    return fail("Could not own terminal process: No terminal process id");
  }
  const uint32_t group = static_cast<uint32_t>(child.pid);

  auto terminal = std::make_shared<TerminalState>();
  terminal->id = fmt::format("t{}", registry().ids.fetch_add(1) + 1);
  terminal->session = session;
  terminal->group = group;

  auto wake = make_event_fd();
  if (!wake) {
    stop_unregistered_shell(child);
    return fail("pty reader failed: " + wake.error());
  }
  terminal->wake = std::move(*wake);
  auto master = std::make_shared<PtyMaster>();
  master->fd = std::move(pty->master);
  put(terminal->console, PtyMasterRef(master));
  put(terminal->writer, PtyMasterRef(master));

  const TerminalOutputSink sink = current_sink();
  try {
    std::thread(terminal_reader_thread, terminal, master, sink).detach();
  } catch (const std::system_error& error) {
    stop_unregistered_shell(child);
    return fail(std::string("pty reader failed: ") + error.what());
  }
  try {
    std::thread(terminal_exit_watcher, terminal, child, sink, settings.group_poll).detach();
  } catch (const std::system_error& error) {
    stop_unregistered_shell(child);
    signal_event_fd(terminal->wake.get());  // no watcher will close the console: end the reader
    return fail(std::string("pty reader failed: ") + error.what());
  }

  Status ready = wait_for_shell_handshake(handshake, terminal->exit_code, settings.handshake);
  if (!ready) {
    // Stop the group first and let the reader take in what the shell wrote, so the diagnostic
    // holds all of the start-up output.
    (void)signal_process_group(group, 9);
    {
      std::unique_lock lock(terminal->ended_mutex);
      terminal->ended_signal.wait_for(lock, settings.startup_output_wait, [&] { return terminal->ended; });
    }
    std::vector<uint8_t> startup;
    {
      auto output = terminal->output.lock();
      if (output) startup = (*output)->bytes_since(0);
    }
    diag_line(fmt::format("{}; terminal startup output: {}", ready.error(), utf8_lossy(startup)));
    return fail(ready.error());
  }

  {
    auto map = TRY(registry().terminals.lock(kRegistryPoisoned));
    size_t count = 0;
    for (const auto& [id, entry] : *map) count += entry->session == session ? 1 : 0;
    if (count < kTerminalsPerSession) {
      map->emplace(terminal->id, terminal);
      return terminal->id;
    }
  }
  (void)kill_group_if_owned(group);
  return fail(limit_text());
}

Result<std::string> start_terminal_without_env(const std::string& session, const std::string& command,
                                               const std::string& cwd, uint16_t cols, uint16_t rows) {
  return start_terminal(session, command, cwd, cols, rows, {});
}

Status kill_terminal(const std::string& id, const std::optional<std::string>& session, bool lenient) {
  auto terminal = find_terminal(id, session);
  if (!terminal) {
    if (lenient && terminal.error().starts_with("no terminal ")) return ok();
    return fail(terminal.error());
  }
  uint32_t group = (*terminal)->group;
  if (!process_group_alive(group)) return ok();
  Status stopped = signal_process_group(group, 9);
  if (!stopped && !lenient) return stopped;
  return ok();
}

void kill_session_terminals(const std::string& session) {
  std::vector<TerminalRef> removed;
  {
    auto map = registry().terminals.lock(kRegistryPoisoned);
    if (!map) return;
    for (auto it = (*map)->begin(); it != (*map)->end();) {
      if (it->second->session == session) {
        removed.push_back(it->second);
        it = (*map)->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const TerminalRef& terminal : removed) {
    if (process_group_alive(terminal->group)) (void)signal_process_group(terminal->group, 9);
  }
}

Status signal_session_terminals(const std::string& session, uint32_t signal) {
  std::vector<uint32_t> groups;
  {
    auto map = TRY(registry().terminals.lock(kRegistryPoisoned));
    for (const auto& [id, terminal] : *map) {
      if (terminal->session == session && is_running(*terminal)) groups.push_back(terminal->group);
    }
  }
  for (uint32_t group : groups) {
    Status sent = signal_process_group(group, signal);
    if (!sent && process_group_alive(group)) return sent;
  }
  return ok();
}

bool session_has_terminals(const std::string& session) {
  auto map = registry().terminals.lock(kRegistryPoisoned);
  if (!map) return false;
  for (const auto& [id, terminal] : **map) {
    if (terminal->session == session) return true;
  }
  return false;
}

std::vector<ResourceOwner> terminal_resource_owners() {
  std::vector<ResourceOwner> owners;
  auto map = registry().terminals.lock(kRegistryPoisoned);
  if (!map) return owners;
  for (const auto& [id, terminal] : **map) {
    if (exit_code_of(*terminal)) continue;
    ResourceOwner owner;
    owner.name = "Terminal";
    if (!terminal->session.empty()) owner.session_id = terminal->session;
    owner.kind = "terminal";
    owner.pid = terminal->group;
    owners.push_back(std::move(owner));
  }
  return owners;
}

void set_terminal_output_sink(TerminalOutputSink sink) { put(registry().sink, std::move(sink)); }

Result<TermRead> read_terminal(const std::string& id, uint64_t since, const std::optional<std::string>& session) {
  TerminalRef terminal = TRY(find_terminal(id, session));
  TermRead read;
  {
    auto output = TRY(terminal->output.lock("terminal output lock poisoned"));
    read.offset = output->offset();
    read.bytes = output->bytes_since(since);
    read.output_closed = output->closed;
  }
  read.exited = exit_code_of(*terminal);
  read.output = utf8_lossy(read.bytes);
  read.needs_input = !read.exited && terminal->needs_input.load();
  return read;
}

namespace {

// The answer channel of one write job.
struct WriteAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Status> result;
};

}  // namespace

Status write_terminal(const std::string& id, std::span<const uint8_t> bytes, const std::optional<std::string>& session) {
  TerminalRef terminal = TRY(find_terminal(id, session));
  auto answer = std::make_shared<WriteAnswer>();
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  auto job = [terminal, copy = std::move(copy), answer] {
    Status result = ok();
    {
      auto writer = terminal->writer.lock();
      if (!writer || !**writer) {
        result = fail("its writer is gone");
      } else {
        result = pty_write_all((**writer)->fd.get(), copy);
      }
    }
    std::lock_guard lock(answer->mutex);
    answer->result = std::move(result);
    answer->answered.notify_all();
  };
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error&) {
    return fail(fmt::format("terminal {} took no input: no thread could be started to write it", id));
  }
  const auto wait = terminal_settings().write_wait;
  std::unique_lock lock(answer->mutex);
  if (!answer->answered.wait_for(lock, wait, [&] { return answer->result.has_value(); })) {
    return fail(fmt::format("terminal {} took no input: its input queue is full and nothing is reading it", id));
  }
  if (!*answer->result) return fail(fmt::format("terminal {} took no input: {}", id, answer->result->error()));
  return ok();
}

std::string newlines_to_carriage_returns(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else if (c == '\n') {
      out.push_back('\r');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Status resize_terminal(const std::string& id, uint16_t cols, uint16_t rows) {
  TerminalRef terminal = TRY(find_terminal(id, std::nullopt));
  auto console = TRY(terminal->console.lock("terminal console lock poisoned"));
  if (!*console) return fail("terminal has exited");
  Status resized = resize_pty((*console)->fd.get(), cols, rows);
  if (!resized) return fail("resize failed: " + resized.error());
  return ok();
}

Status set_terminal_needs_input(const std::string& session, const std::string& id, bool needs_input) {
  TerminalRef terminal = TRY(find_terminal(id, session));
  if (needs_input && exit_code_of(*terminal)) {
    return fail(fmt::format("terminal {} already finished; it cannot take input", id));
  }
  bool before = terminal->needs_input.exchange(needs_input);
  if (before != needs_input) {
    uint64_t offset = output_offset(*terminal);
    call_sink(current_sink(), *terminal, "", offset, {}, false);
  }
  return ok();
}

namespace {

// What an event adds to a sink call: the exit code and the needs-input flag at this moment; a
// terminal that is not in the registry (still starting, or removed) has neither.
std::pair<std::optional<int32_t>, bool> event_state(const std::string& id, uint64_t offset) {
  auto read = read_terminal(id, offset, std::nullopt);
  if (!read) return {std::nullopt, false};
  return {read->exited, read->needs_input};
}

}  // namespace

void emit_term_output(App& app, const std::string& id, const std::string& session, std::string_view chunk,
                      uint64_t offset, std::span<const uint8_t> bytes, bool output_closed) {
  auto [exited, needs_input] = event_state(id, offset);
  if (!app.emit) return;
  try {
    app.emit("term-output", term_output_payload(id, session, chunk, offset, bytes, output_closed, exited, needs_input));
  } catch (const std::exception&) {
    // A failed emit is dropped; the front end catches up with term_read.
  }
}

void install_terminal_output_sink(App& app, JsonTextEmit emit_text) {
  if (!emit_text) {
    set_terminal_output_sink([&app](const std::string& id, const std::string& session, std::string_view chunk,
                                    uint64_t offset, std::span<const uint8_t> bytes, bool output_closed) {
      emit_term_output(app, id, session, chunk, offset, bytes, output_closed);
    });
    return;
  }
  set_terminal_output_sink([emit_text = std::move(emit_text)](const std::string& id, const std::string& session,
                                                              std::string_view chunk, uint64_t offset,
                                                              std::span<const uint8_t> bytes, bool output_closed) {
    auto [exited, needs_input] = event_state(id, offset);
    // One buffer per reader thread, reused for every chunk.
    thread_local std::string payload;
    write_term_output_payload(payload, id, session, chunk, offset, bytes, output_closed, exited, needs_input);
    try {
      emit_text("term-output", payload);
    } catch (const std::exception&) {
      // A failed emit is dropped; the front end catches up with term_read.
    }
  });
}

Json term_read_door_json(const TermRead& read) {
  Json out = Json::object();
  out["output"] = read.output;
  out["offset"] = read.offset;
  if (read.exited) out["exited"] = *read.exited;
  out["needsInput"] = read.needs_input;
  return out;
}

std::string sh_quote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}
