// The start-up handshake of a terminal shell: before the terminal's script runs, the shell connects
// back over loopback and presents a random token; the workbench answers one byte. A terminal is
// handed out only once its shell has really started.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/pty.h"

inline constexpr size_t kShellTokenLength = 36;

// The environment variables that carry the port and the token to the shell; the prelude unsets them
// before anything else runs, so no program the terminal starts sees them.
inline constexpr const char* kShellReadyPortVar = "QUELTO_SHELL_READY_PORT";
inline constexpr const char* kShellReadyTokenVar = "QUELTO_SHELL_READY_TOKEN";

struct ShellHandshake {
  std::string token;  // a random version-4 UUID, lower case: 36 ASCII characters
  UniqueFd listener;     // 127.0.0.1, an ephemeral port, non-blocking
  uint16_t port = 0;
};

// Binds the listener and makes the token; the error is the socket error's text.
Result<ShellHandshake> prepare_shell_handshake();

// A random version-4 UUID in lower-case text, from the system's random source.
std::string random_uuid_text();

// What the shell is started with: the text for `bash -c` (the prelude, a line feed, the script)
// and the variables that carry the port and the token.
struct EncodedShellCommand {
  std::string argument;
  std::vector<std::pair<std::string, std::string>> env;
};
EncodedShellCommand encode_shell_command(const ShellHandshake& handshake, std::string_view script);

// The prelude the shell runs first: connect, send the token, read one byte, go on only on 1.
std::string_view shell_handshake_prelude();

// The waits of the handshake; parameters so that tests need not wait long.
struct HandshakeWaits {
  std::chrono::milliseconds deadline{30000};
  // The longest a connection may stay silent before it is dropped, so that one connection that
  // sends nothing cannot hold the wait for the real shell.
  std::chrono::milliseconds read_bound{2000};
  std::chrono::milliseconds poll{10};
  // Named in the time-out text of a shell that never connected (start_terminal gives the program's name).
  std::string shell_name = "bash";
};

using SharedExitCode = Guarded<std::optional<int32_t>>;

// Waits until a connection presents the token (success), the shell's exit code is set, or the
// deadline passes; each failure has its own sentence.
Status wait_for_shell_handshake(ShellHandshake& handshake, SharedExitCode& exit_code, const HandshakeWaits& waits);
