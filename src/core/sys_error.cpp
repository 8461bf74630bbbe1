#include "core/sys_error.h"

#include <fmt/format.h>
#include <string.h>

std::string sys_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not live in the buffer.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}
