/*
 * Reads a picture file into a Base64 data URL, checking the size limit both before and during the
 * read. image_data_url runs the same read on the blocking pool and waits for it.
 */
#include "runs/picture_data_url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/ascii.h"
#include "core/codec.h"
#include "core/sys_error.h"
#include "core/tasks.h"

namespace {

std::string_view mime_of(const std::string& path) {
  // extension() keeps the leading dot, which is removed here; e.g. "Shot.JPG" becomes "jpg" and
  // then image/jpeg.
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = ascii_lower(c);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  if (ext == "heic") return "image/heic";
  return "image/png";
}

// Closes the descriptor on every return after the open, including failed reads.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_picture_data_url(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(sys_error_text(errno));
  // The size check comes before the open, so a file already too large is never read.
  if (static_cast<uint64_t>(info.st_size) > kPictureDataUrlLimit) return fail("too large");

  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(sys_error_text(errno));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return fail(sys_error_text(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    // A file that grew after the size query is held to the same limit.
    if (bytes.size() > kPictureDataUrlLimit) return fail("too large");
  }
  std::string out = "data:";
  out += mime_of(path);
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

Result<std::string> image_data_url(const std::string& path) {
  // The path is captured by copy, so the task owns its own string.
  return run_blocking_and_wait<std::string>([path] { return read_picture_data_url(path); });
}
