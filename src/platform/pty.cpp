/*
 * Opens and sizes pseudo-terminals, writes whole buffers to them, and makes the eventfd counter
 * one thread signals to wake another. open_pty sets the window size before returning, so a program
 * started on the slave sees the requested size from its start.
 */
#include "platform/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/sys_error.h"

Result<PtyPair> open_pty(uint16_t cols, uint16_t rows) {
  PtyPair pair;
  // O_NOCTTY keeps the master from becoming this process's controlling terminal; grantpt and
  // unlockpt must succeed before the slave can be opened.
  pair.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return fail(sys_error_text(errno));
  if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0) return fail(sys_error_text(errno));
  char name[128];
  // ptsname_r returns its error number instead of setting errno.
  if (int err = ::ptsname_r(pair.master.get(), name, sizeof name); err != 0) return fail(sys_error_text(err));
  pair.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.slave) return fail(sys_error_text(errno));

  // Input editing that knows UTF-8, so a backspace removes a whole character.
  termios modes{};
  // A failure to read or set the modes is ignored; the terminal then works without UTF-8 input
  // editing.
  if (::tcgetattr(pair.slave.get(), &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(pair.slave.get(), TCSANOW, &modes);
  }
  TRY(resize_pty(pair.master.get(), cols, rows));
  return pair;
}

Status resize_pty(int master, uint16_t cols, uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return fail(sys_error_text(errno));
  return ok();
}

Status pty_write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // A partial write returns fewer bytes than asked; the span advances by n and the loop writes
    // the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return ok();
}

Result<UniqueFd> make_event_fd() {
  // A non-blocking counter starting at zero; each signal adds one.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(sys_error_text(errno));
  return UniqueFd(fd);
}

void signal_event_fd(int fd) {
  uint64_t one = 1;
  // Retries only on EINTR; any other failure of the write is dropped.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
