// Test helpers shared by every test binary.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// A fresh temporary folder, removed with everything in it when the value goes away.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points HOME and the XDG folders at a fresh temporary folder for the life of the value.
struct TempHome {
  TempHome();
  ~TempHome();
  TempDir dir;

 private:
  std::string saved_[5];
  bool had_[5] = {};
};

// The build folder (for finding built programs such as the workbench itself).
std::filesystem::path build_dir();

// Runs a shell command line; its exit status and everything it wrote to stdout and stderr together.
struct Ran {
  int status = -1;
  std::string output;
};
Ran run_shell(const std::string& command_line);

// A gate that a thread waits on until the test opens it. The wait has a deadline, so code that
// runs the wrong way fails the test instead of hanging it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The entries of a folder, sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

}  // namespace testing_support
