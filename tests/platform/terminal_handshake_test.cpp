// The shell start-up handshake over real loopback sockets, with a real bash for the shell's side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/terminal_handshake.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A local program connecting to the listener.
struct Client {
  UniqueFd fd;

  explicit Client(uint16_t port) {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void send_text(std::string_view text) {
    EXPECT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // The reply byte, or -1 when the connection ended without one.
  int reply() {
    unsigned char byte = 0;
    return ::recv(fd.get(), &byte, 1, 0) == 1 ? byte : -1;
  }
};

HandshakeWaits short_waits(std::chrono::milliseconds deadline = 300ms) {
  HandshakeWaits waits;
  waits.deadline = deadline;
  waits.read_bound = 100ms;
  waits.poll = 5ms;
  return waits;
}

TEST(ShellHandshake, TokenIsARandomVersionFourUuidInLowerCase) {
  auto a = prepare_shell_handshake();
  auto b = prepare_shell_handshake();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->token, b->token);
  EXPECT_NE(a->port, 0);
  ASSERT_EQ(a->token.size(), kShellTokenLength);
  for (size_t i = 0; i < a->token.size(); ++i) {
    char c = a->token[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c))) << a->token;
    }
  }
  EXPECT_EQ(a->token[14], '4');
  EXPECT_NE(std::string("89ab").find(a->token[19]), std::string::npos);
}

TEST(ShellHandshake, WrongBytesAreDroppedAndTheRealTokenStillSucceeds) {
  auto handshake = prepare_shell_handshake();
  ASSERT_TRUE(handshake);
  SharedExitCode exit_code;
  std::string upper = handshake->token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  Client impostor(handshake->port);   // the same token in upper case: compared byte for byte
  impostor.send_text(upper);
  Client silent(handshake->port);     // connects and says nothing
  Client shell(handshake->port);
  shell.send_text(handshake->token);

  EXPECT_TRUE(wait_for_shell_handshake(*handshake, exit_code, short_waits(5000ms)));
  EXPECT_EQ(shell.reply(), 1);
  EXPECT_EQ(impostor.reply(), -1);
}

TEST(ShellHandshake, FailuresNameWhatHappened) {
  struct Case {
    const char* name;
    std::string sent;         // bytes a client sends before closing; none when empty
    bool connect;
    bool shell_exited;
    std::string error;
  } cases[] = {
      {"short read", std::string(20, 'x'), true, false,
       "Terminal shell startup timed out after receiving 20 of 36 readiness bytes"},
      {"silent connection", "", true, false, "Terminal shell startup timed out after receiving 0 of 36 readiness bytes"},
      {"nobody connects", "", false, false, "Terminal shell startup timed out before bash connected"},
      {"shell exited", "", false, true, "Terminal shell exited during startup"},
  };
  for (const Case& c : cases) {
    auto handshake = prepare_shell_handshake();
    ASSERT_TRUE(handshake);
    SharedExitCode exit_code;
    if (c.shell_exited) **exit_code.lock() = 1;
    std::optional<Client> client;
    if (c.connect) {
      client.emplace(handshake->port);
      if (!c.sent.empty()) {
        client->send_text(c.sent);
        client->fd.reset();
      }
    }
    Status result = wait_for_shell_handshake(*handshake, exit_code, short_waits());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Runs bash the way a terminal does, with the handshake's variables, waits on `waited` and
// returns the shell's output.
struct Ran {
  int status = -1;
  std::string output;
  Status result = ok();
};
Ran run_bash(const EncodedShellCommand& encoded, ShellHandshake& waited, std::chrono::milliseconds deadline) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : encoded.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "/bin/bash", a1 = "--noprofile", a2 = "--norc", a3 = "-c", script = encoded.argument;
  std::vector<char*> argv{bash.data(), a1.data(), a2.data(), a3.data(), script.data(), nullptr};

  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, bash.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);

  Ran ran;
  SharedExitCode exit_code;
  ran.result = wait_for_shell_handshake(waited, exit_code, short_waits(deadline));
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) ran.output.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, &ran.status, 0);
  return ran;
}

TEST(ShellHandshake, BashConnectsBackAndRunsTheScriptOnlyAfterTheReply) {
  auto handshake = prepare_shell_handshake();
  ASSERT_TRUE(handshake);
  // The script shows whether the handshake's variables are still visible to what it runs.
  EncodedShellCommand encoded = encode_shell_command(*handshake, "echo script ran; env | grep -c QUELTO_SHELL_READY");
  Ran ran = run_bash(encoded, *handshake, 20000ms);
  EXPECT_TRUE(ran.result) << (ran.result ? "" : ran.result.error());
  EXPECT_EQ(ran.output, "script ran\n0\n");
  EXPECT_EQ(WEXITSTATUS(ran.status), 1);  // grep -c found nothing
  // The token travels in the environment only, never on the command line.
  EXPECT_EQ(encoded.argument.find(handshake->token), std::string::npos);
}

TEST(ShellHandshake, AShellThatGetsNoReplyStopsBeforeTheScript) {
  // The shell presents another start's token: the wait drops it, the prelude reads no 1 and ends
  // the shell with code 1 before the script.
  auto waited = prepare_shell_handshake();
  auto other = prepare_shell_handshake();
  ASSERT_TRUE(waited && other);
  EncodedShellCommand encoded = encode_shell_command(*other, "echo must not run");
  encoded.env[0].second = std::to_string(waited->port);
  Ran ran = run_bash(encoded, *waited, 300ms);
  ASSERT_FALSE(ran.result);
  EXPECT_EQ(ran.result.error(), "Terminal shell startup timed out after receiving 36 of 36 readiness bytes");
  EXPECT_EQ(ran.output, "");
  EXPECT_EQ(WEXITSTATUS(ran.status), 1);
}

}  // namespace
