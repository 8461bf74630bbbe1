/*
 * Shows file pickers and message boxes by running zenity as a child process and reading what it
 * prints. run_zenity starts zenity with the caller's environment, but with DISPLAY set to the
 * given display, and collects its standard output through a pipe until zenity closes it. It then
 * waits for the exit code. pick_files and show_message_dialog build the arguments and read the
 * code and the text. Both refuse at once when the display string is empty.
 */
#include "shell/dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spawn.h"

extern char** environ;

namespace {

constexpr const char* kNoDisplay = "There is no display to show a dialog on; run the workbench on a desktop to pick files.";

Result<std::pair<int, std::string>> run_zenity(std::vector<std::string> args, const std::string& display) {
  // The write end goes to the child as fd 1 and is closed here right after the spawn, so read sees
  // end of file once zenity exits; while this process still held it, the read loop would never
  // end.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("The dialog could not start.");
  ProcessCommand command;
  command.program = "zenity";
  command.args = std::move(args);
  // Every inherited DISPLAY entry is skipped, so only the one pushed after the loop reaches
  // zenity.
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    command.env.emplace_back(*e);
  }
  command.env.push_back("DISPLAY=" + display);
  command.fds = {{out[1], 1}};
  auto child = spawn_in_job(command);
  ::close(out[1]);
  if (!child) {
    ::close(out[0]);
    return fail("The dialog could not start: " + child.error() + " Install zenity.");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // The exit code is awaited only after the output has ended; trailing newlines are then stripped,
  // so "/a\n" reads as "/a".
  auto code = wait_child(*child);
  if (child->pidfd >= 0) ::close(child->pidfd);
  if (!code) return fail(code.error());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return std::make_pair(*code, text);
}

}  // namespace

Result<std::vector<std::string>> pick_files(const FileDialogOptions& options, const std::string& display) {
  if (display.empty()) return fail(kNoDisplay);
  std::vector<std::string> args = {"--file-selection"};
  if (!options.title.empty()) args.push_back("--title=" + options.title);
  if (options.directory) args.push_back("--directory");
  if (options.multiple) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  if (options.default_path) args.push_back("--filename=" + *options.default_path);
  auto [code, text] = TRY(run_zenity(std::move(args), display));
  std::vector<std::string> paths;
  if (code != 0) return paths;  // cancelled
  size_t start = 0;
  // Splits the output on newlines and skips empty pieces: "/a\n\n/b" gives "/a" and "/b", and
  // empty output gives an empty list.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

Result<bool> show_message_dialog(const std::string& title, const std::string& message, bool ask, const std::string& display) {
  if (display.empty()) return fail(kNoDisplay);
  std::vector<std::string> args = {ask ? "--question" : "--info", "--no-markup", "--text=" + message};
  if (!title.empty()) args.push_back("--title=" + title);
  auto [code, text] = TRY(run_zenity(std::move(args), display));
  return code == 0;
}
