// Small pieces of the Linux layer shared by the process, file and inspection code: owned file
// descriptors, failures from errno and whole-file reads of /proc and /sys.
#pragma once
#include <string>
#include <utility>

#include "core/result.h"
#include "core/sys_error.h"

// sys_error_text (core/sys_error.h) of the current errno, as a failure.
std::unexpected<std::string> fail_errno();

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The whole content of a small file (a /proc or /sys entry, a key file), read with one open.
Result<std::string> read_whole_file(const std::string& path);

// Writes text to an existing file (a cgroup control file) with one write.
Status write_existing_file(const std::string& path, std::string_view text);
