/*
 * Writes diagnostic lines to standard error, building each whole line first so it goes out in one
 * write.
 */
#include "core/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

void diag_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A signal interruption is retried and partial writes continue; any other failure drops the
    // rest silently.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void diag(std::string_view text) {
  std::string line = "quelto: ";
  line.append(text);
  diag_line(line);
}
