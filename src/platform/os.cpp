/*
 * Thin Linux wrappers: errno becomes failure text, and an owned descriptor closes what it held
 * before taking a new one. Files are read to the end or written once, and calls a signal
 * interrupts are retried.
 */
#include "platform/os.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

std::unexpected<std::string> fail_errno() { return fail(sys_error_text(errno)); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<std::string> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail_errno();
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // read returns 0 only at end of file, which ends the loop.
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

Status write_existing_file(const std::string& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return fail_errno();
  ssize_t n;
  do n = ::write(fd.get(), text.data(), text.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail_errno();
  return ok();
}
