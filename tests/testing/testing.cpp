/*
 * Provides the shared test helpers: a temporary folder that deletes itself, a temporary home built
 * on it that redirects HOME and the XDG variables and restores them when destroyed, a shell runner
 * that captures combined output and exit status, and small file helpers.
 */
#include "testing/testing.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX inside the string's own buffer, so pattern ends up naming
  // the created folder.
  std::string pattern = (fs::temp_directory_path() / "quelto-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

namespace {
const char* kHomeVars[5] = {"HOME", "USERPROFILE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TempHome::TempHome() {
  for (int i = 0; i < 5; ++i) {
    // Remembering which variables were set lets the destructor unset the absent ones instead of
    // leaving them set to an empty value.
    if (const char* v = ::getenv(kHomeVars[i])) {
      had_[i] = true;
      saved_[i] = v;
    }
  }
  ::setenv("HOME", dir.path().c_str(), 1);
  ::unsetenv("USERPROFILE");
  ::setenv("XDG_DATA_HOME", (dir.path() / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir.path() / ".cache").c_str(), 1);
}

TempHome::~TempHome() {
  for (int i = 0; i < 5; ++i) {
    if (had_[i]) ::setenv(kHomeVars[i], saved_[i].c_str(), 1);
    else ::unsetenv(kHomeVars[i]);
  }
}

fs::path build_dir() {
  if (const char* dir = ::getenv("QUELTO_TEST_BIN_DIR")) return dir;
  return fs::current_path();
}

Ran run_shell(const std::string& command_line) {
  Ran ran;
  // The braces make 2>&1 cover the whole command line, and the newline before the closing brace
  // lets the line end without a semicolon or in a comment.
  std::string full = "{ " + command_line + "\n} 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return ran;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) ran.output.append(buf.data(), n);
  int status = ::pclose(pipe);
  // A signal death follows the shell convention, so signal 9 gives 137.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testing_support
