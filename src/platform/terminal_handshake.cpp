#include "platform/terminal_handshake.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fmt/format.h>

#include "core/sys_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fills the buffer from the system's random source.
bool random_bytes(uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One accepted connection and the token bytes it has sent so far.
struct Candidate {
  UniqueFd fd;
  std::array<char, kShellTokenLength> bytes{};
  size_t got = 0;
  Clock::time_point last_heard;
};

// More simultaneous connections than this are closed at once; the shell needs one.
constexpr size_t kMaxCandidates = 8;

}  // namespace

std::string random_uuid_text() {
  std::array<uint8_t, 16> b{};
  if (!random_bytes(b.data(), b.size())) {
    // getrandom only fails before the kernel's pool is ready; fall back to the blocking device.
    FILE* source = std::fopen("/dev/urandom", "rb");
    if (source) {
      size_t got = std::fread(b.data(), 1, b.size(), source);
      std::fclose(source);
      (void)got;
    }
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

Result<ShellHandshake> prepare_shell_handshake() {
  ShellHandshake handshake;
  handshake.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!handshake.listener) return fail(sys_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(handshake.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handshake.listener.get(), 16) != 0) {
    return fail(sys_error_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(handshake.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(sys_error_text(errno));
  }
  handshake.port = ntohs(address.sin_port);
  handshake.token = random_uuid_text();
  return handshake;
}

std::string_view shell_handshake_prelude() {
  // Runs under bash: /dev/tcp is bash's own loopback connection. The token travels from the
  // environment through the builtin printf, so it never shows on a command line, and both
  // variables are unset before the script runs.
  static constexpr std::string_view prelude =
      "exec 3<>\"/dev/tcp/127.0.0.1/${QUELTO_SHELL_READY_PORT}\" || exit 1; "
      "printf '%s' \"${QUELTO_SHELL_READY_TOKEN}\" >&3 || exit 1; "
      "unset QUELTO_SHELL_READY_TOKEN QUELTO_SHELL_READY_PORT; "
      "IFS= read -r -d '' -n 1 -u 3 quelto_ready || exit 1; "
      "[ \"$quelto_ready\" = $'\\001' ] || exit 1; "
      "exec 3>&-; unset quelto_ready;";
  return prelude;
}

EncodedShellCommand encode_shell_command(const ShellHandshake& handshake, std::string_view script) {
  EncodedShellCommand encoded;
  encoded.argument.reserve(shell_handshake_prelude().size() + 1 + script.size());
  encoded.argument.append(shell_handshake_prelude());
  encoded.argument.push_back('\n');
  encoded.argument.append(script);
  encoded.env.emplace_back(kShellReadyPortVar, std::to_string(handshake.port));
  encoded.env.emplace_back(kShellReadyTokenVar, handshake.token);
  return encoded;
}

Status wait_for_shell_handshake(ShellHandshake& handshake, SharedExitCode& exit_code, const HandshakeWaits& waits) {
  const Clock::time_point deadline = Clock::now() + waits.deadline;
  size_t largest = 0;
  bool any_accepted = false;
  std::vector<Candidate> candidates;
  std::vector<pollfd> watched;

  for (;;) {
    // Take every waiting connection.
    for (;;) {
      int fd = ::accept4(handshake.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return fail(sys_error_text(errno));
      }
      any_accepted = true;
      if (candidates.size() >= kMaxCandidates) {
        ::close(fd);
        continue;
      }
      Candidate candidate;
      candidate.fd.reset(fd);
      candidate.last_heard = Clock::now();
      candidates.push_back(std::move(candidate));
    }

    // Read what each connection has sent; drop the ones that ended, sent other bytes or fell silent.
    for (size_t i = 0; i < candidates.size();) {
      Candidate& c = candidates[i];
      bool drop = false;
      for (;;) {
        ssize_t n = ::recv(c.fd.get(), c.bytes.data() + c.got, kShellTokenLength - c.got, 0);
        if (n > 0) {
          c.got += static_cast<size_t>(n);
          c.last_heard = Clock::now();
          largest = std::max(largest, c.got);
          if (c.got < kShellTokenLength) continue;
          if (std::string_view(c.bytes.data(), c.bytes.size()) != handshake.token) {
            drop = true;
            break;
          }
          if (Clock::now() >= deadline) return fail("Terminal shell startup timed out");
          const char one = 1;
          if (::send(c.fd.get(), &one, 1, MSG_NOSIGNAL) != 1) return fail(sys_error_text(errno));
          return ok();
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          drop = Clock::now() - c.last_heard >= waits.read_bound;
        } else {
          drop = true;  // end of stream or a read error
        }
        break;
      }
      if (drop) {
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }

    {
      auto code = exit_code.lock();
      if (code && (*code)->has_value()) return fail("Terminal shell exited during startup");
    }

    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      if (any_accepted) {
        return fail(fmt::format("Terminal shell startup timed out after receiving {} of {} readiness bytes", largest,
                                kShellTokenLength));
      }
      return fail(fmt::format("Terminal shell startup timed out before {} connected", waits.shell_name));
    }

    // Sleep until a connection or bytes arrive, at most one poll interval (the exit code is checked
    // once per pass).
    watched.clear();
    watched.push_back({handshake.listener.get(), POLLIN, 0});
    for (const Candidate& c : candidates) watched.push_back({c.fd.get(), POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    auto wait = std::min(left, waits.poll);
    ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
  }
}
