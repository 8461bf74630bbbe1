#include "platform/child_input.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

void write_child_input(int fd, std::string bytes) {
  if (fd < 0) return;
  // A write to a pipe whose reader is gone raises SIGPIPE on the writing thread: keep it blocked here
  // and take a pending one back before unblocking, so the workbench never sees it.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool broke = false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broke = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (broke) {
    timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
