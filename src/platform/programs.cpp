/*
 * Builds the environment and search path given to child programs, finds executables in that path,
 * and runs a command to completion with its input fed from a thread and both outputs captured. The
 * base environment is a snapshot taken on first use, and claude_command layers the extended search
 * path on top of it. output_with_stdin routes the child's standard streams through pipes and keeps
 * its agent session tracked for the whole run. split_command_line turns text into arguments with
 * shell-like quoting but no expansion.
 */
#include "platform/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/paths.h"
#include "platform/child_input.h"
#include "platform/neighbours.h"
#include "platform/os.h"

extern char** environ;

namespace {

// Requires a regular file with some execute bit that access() also allows for this process.
// Folders and files without execute bits are skipped.
bool executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return (info.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

// Empty when the app data folder is unknown, and every caller then skips the tools entries.
std::string workbench_tools_dir() {
  auto data = app_data_dir();
  return data ? (*data / "tools").string() : std::string();
}

}  // namespace

const std::map<std::string, std::string>& child_base_env() {
  // Built once, so later changes to this process's environment never reach children. Entries
  // without '=' or with an empty name are skipped, and HOME always comes from home_dir().
  static const std::map<std::string, std::string> base = [] {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text = *entry;
      size_t equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) continue;
      env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    env["HOME"] = home_dir();
    if (const char* path = ::getenv("PATH")) env["PATH"] = path;
    return env;
  }();
  return base;
}

// Search order: bundled node-24, then PATH, then per-user tool folders, then bundled node last.
// Empty entries and entries containing ':' are dropped, since they would split or blank the joined
// value. Duplicates are kept, and the first match wins.
std::string extended_search_path() {
  std::vector<std::string> entries;
  auto add = [&](std::string entry) {
    if (!entry.empty() && entry.find(':') == std::string::npos) entries.push_back(std::move(entry));
  };
  std::string tools = workbench_tools_dir();
  if (!tools.empty()) add(tools + "/node-24/bin");
  if (const char* path = ::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      size_t colon = rest.find(':');
      // With no colon left, substr(0, npos) takes the rest, so the last entry is added before the
      // loop ends.
      add(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  std::string home = home_dir();
  if (!home.empty()) {
    for (const char* folder : {"/.local/bin", "/.cargo/bin", "/.bun/bin", "/.npm-global/bin"}) add(home + folder);
  }
  if (!tools.empty()) add(tools + "/node/bin");
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined.push_back(':');
    joined += entry;
  }
  return joined;
}

std::optional<std::string> resolve_program_in_path(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  size_t start = 0;
  // The "<=" lets the text after the last colon be checked. Empty entries are skipped, so the
  // current folder is never searched.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view entry = path_value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name) {
  return resolve_program_in_path(name, extended_search_path());
}

std::string find_powershell() { return "/bin/sh"; }

void prepare_background_command(ProcessCommand& command) {
  for (const auto& [name, value] : child_base_env()) set_command_env(command, name, value);
  // find_powershell returns /bin/sh, so this drops PSModulePath for commands run through /bin/sh.
  if (command.program == find_powershell()) remove_command_env(command, "PSModulePath");
}

std::string claude_program(std::string_view program_setting) {
  // A setting other than empty or "claude" is used as given. Otherwise the extended path is
  // searched, then the snapshot's PATH, and finally the bare name is left for the spawn to
  // resolve.
  if (!program_setting.empty() && program_setting != "claude") return std::string(program_setting);
  if (auto found = find_program("claude")) return *found;
  const auto& base = child_base_env();
  if (auto path = base.find("PATH"); path != base.end()) {
    if (auto found = resolve_program_in_path("claude", path->second)) return *found;
  }
  return "claude";
}

ProcessCommand claude_command(std::string_view program_setting) {
  ProcessCommand command;
  command.program = claude_program(program_setting);
  prepare_background_command(command);
  // Set after the base environment so that the child searches the extended path.
  set_command_env(command, "PATH", extended_search_path());
  return command;
}

ProcessCommand powershell_command(std::string_view text) {
  ProcessCommand command;
  command.program = find_powershell();
  command.args = {"-c", std::string(text)};
  remove_command_env(command, "PSModulePath");
  return command;
}

namespace {

struct Pipe {
  UniqueFd read, write;
};

// Both ends are close-on-exec, so only the ends mapped through command.fds reach the child.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno();
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both outputs to their ends at once, so that a child filling one pipe never blocks.
void drain_two(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Both pollfds stay in the array. A closed one gets fd -1, which poll ignores, so it reports
      // no further events.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Result<CommandOutput> output_with_stdin(ProcessCommand command, std::string input) {
  // The guard's destructor untracks the session on every exit, including the early returns from
  // TRY.
  std::optional<std::string> session = track_agent_session(command);
  struct Untrack {
    std::optional<std::string>& key;
    ~Untrack() { untrack_agent_session(key); }
  } untrack{session};

  Pipe in = TRY(make_pipe());
  Pipe out = TRY(make_pipe());
  Pipe err = TRY(make_pipe());
  // The caller's mappings of descriptors 0 to 2 are dropped so that the three pipes take those
  // slots without conflict.
  std::erase_if(command.fds, [](const FdMapping& m) { return m.child_fd <= 2; });
  command.fds.push_back({in.read.get(), 0});
  command.fds.push_back({out.write.get(), 1});
  command.fds.push_back({err.write.get(), 2});
  SpawnedChild child = TRY(spawn_in_job(command));
  // The parent closes the child's ends. Otherwise the output pipes never reach end of file,
  // because this process would still hold their write ends.
  in.read.reset();
  out.write.reset();
  err.write.reset();

  std::thread writer;
  // Released before the thread starts, so either the writer owns the descriptor or the catch below
  // closes it.
  int input_fd = in.write.release();
  try {
    writer = std::thread(write_child_input, input_fd, std::move(input));
  } catch (const std::system_error&) {
    // Without a writer the child gets an immediate end of input rather than a pipe nobody closes.
    ::close(input_fd);
  }
  CommandOutput result;
  // Both outputs are drained before waiting. Waiting first could hang while the child blocks on a
  // full pipe.
  drain_two(out.read.get(), err.read.get(), result.stdout_bytes, result.stderr_bytes);
  auto code = wait_child(child);
  close_child(child);
  if (writer.joinable()) writer.join();
  // A wait failure discards the output already collected.
  if (!code) return fail(code.error());
  result.status = *code;
  return result;
}

Result<std::vector<std::string>> split_command_line(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(kCommandHasNul);
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    char c = text[i];
    if (blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("Agent command has an unclosed single quote");
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes only ", \, $ and ` are escaped, and a backslash-newline pair is
        // removed. Any other backslash stays literal, so "\x" gives \x.
        if (d == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word.push_back(next);
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) return fail("Agent command has an unclosed double quote");
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return fail("Agent command ends with a lone backslash");
      // A backslash-newline pair outside quotes joins lines and does not start a word by itself.
      if (text[i + 1] != '\n') {
        word.push_back(text[i + 1]);
        in_word = true;
      }
      i += 2;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}
