// The thread "quelto-view-commands": the built-in browser's and the assistant window's commands
// run there one after another, in the order they arrived, inside a guard that answers a command
// that throws and goes on with the next one.
#pragma once
#include <string>

#include "core/result.h"
#include "ipc/invoke.h"

// The start-up failure text (followed by ": " and the system's reason); the process then ends
// with exit code 101.
inline constexpr const char* kViewCommandsThreadFailed = "the thread for the browser commands could not start";

// The channel's sending end. Copies share the channel.
class ViewCommandsSender {
 public:
  ViewCommandsSender() = default;
  // Moves the call onto the channel and returns true; false (the call left as it was) when the
  // receiving thread has ended or the sender is empty.
  bool send(Invoke& call) const;

  struct Channel;
  explicit ViewCommandsSender(Channel* channel) : channel_(channel) {}
  Channel* channel() const { return channel_; }

 private:
  Channel* channel_ = nullptr;  // never destroyed: the detached thread holds it for the process's life
};

// Creates the channel and starts the detached thread; fails with the system's reason when the
// thread cannot start.
Result<ViewCommandsSender> spawn_view_commands_thread();

// Gives handle_invoke the sending end it keeps for the life of the application.
void install_view_commands(ViewCommandsSender sender);

// Starts the thread and installs its sender once per process; later calls return at once.
// (The application assembly, and tests that route view commands.)
Status start_view_commands();

// Sends on the installed channel; false when none is installed or its thread has ended.
bool send_view_command(Invoke& call);
