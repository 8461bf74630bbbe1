// A private D-Bus daemon for one test (a real dbus-daemon on a socket in a temporary folder), and a
// service thread on it that answers as logind's Inhibit and records launcher-entry signals.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/testing.h"

// One dbus-daemon per test, listening on a socket inside its own temporary folder, so tests never
// touch the session bus; daemon stays -1 when the spawn fails.
struct PrivateBus {
  testing_support::TempDir dir;
  pid_t daemon = -1;
  std::string address;

  PrivateBus() {
    std::string socket = (dir / "bus").string();
    address = "unix:path=" + socket;
    std::string listen = "--address=" + address;
    const char* argv[] = {"dbus-daemon", "--session", listen.c_str(), "--nofork", "--nopidfile", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The daemon's stdout and stderr go to /dev/null; a failed spawn leaves daemon at -1, which
    // skips the wait below and makes ready() false.
    if (posix_spawnp(&daemon, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) daemon = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready when a client can connect.
    for (int i = 0; daemon > 0 && i < 2000 && !connectable(); ++i) usleep(5000);
  }
  // SIGTERM then waitpid, so the daemon is reaped before the temporary folder goes away; skipped
  // when no daemon was spawned.
  ~PrivateBus() {
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      waitpid(daemon, nullptr, 0);
    }
  }
  // Opens a fresh client connection and completes the handshake through sd_bus_start; the
  // connection is closed whether or not that succeeded, so each poll leaves nothing open.
  bool connectable() const {
    sd_bus* bus = nullptr;
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    if (bus) sd_bus_flush_close_unref(bus);
    return ok;
  }
  // The constructor waits up to 2000 × 5 ms = 10 s and returns either way, so callers check this
  // before use.
  bool ready() const { return daemon > 0 && connectable(); }
};

// Answers org.freedesktop.login1.Manager.Inhibit with the write end of a pipe (as logind does: the
// inhibitor lasts until every copy of that end is closed) and records launcher-entry signals.
struct FakeDesktopServices {
  // read_end is the read side of the pipe whose write side went out in the reply; it belongs to
  // this object and is closed in the destructor.
  struct Inhibit {
    std::string what, who, why, mode;
    int read_end = -1;
  };
  struct Badge {
    std::string uri;
    // Stays -1 when the signal carries no "count" entry.
    int64_t count = -1;
    bool visible = false;
  };

  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  sd_bus_slot* match = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex mutex;
  std::vector<Inhibit> inhibits;
  std::vector<Badge> badges;

  // Only with own_logind does it export Inhibit and take the logind name; the launcher-entry match
  // is added in both cases.
  explicit FakeDesktopServices(const std::string& address, bool own_logind = true) {
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    sd_bus_start(bus);
    if (own_logind) {
      static const sd_bus_vtable vtable[] = {
          SD_BUS_VTABLE_START(0),
          SD_BUS_METHOD("Inhibit", "ssss", "h", on_inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
          SD_BUS_VTABLE_END,
      };
      sd_bus_add_object_vtable(bus, &object, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable, this);
      sd_bus_request_name(bus, "org.freedesktop.login1", 0);
    }
    sd_bus_add_match(bus, &match, "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'",
                     on_badge, this);
    thread = std::thread([this] {
      while (!stop) {
        int r = sd_bus_process(bus, nullptr);
        // sd_bus_process returns 0 when nothing is queued; the wait is in microseconds, so a stop
        // is seen within about 20 ms, and an error ends the loop.
        if (r == 0) sd_bus_wait(bus, 20000);
        if (r < 0) break;
      }
    });
  }
  // The thread is joined before the slots and connection are released, so no callback runs during
  // teardown; closing the read ends afterwards is what frees their pipes.
  ~FakeDesktopServices() {
    stop = true;
    thread.join();
    sd_bus_slot_unref(match);
    sd_bus_slot_unref(object);
    sd_bus_flush_close_unref(bus);
    for (const Inhibit& i : inhibits) close(i.read_end);
  }

  static int on_inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeDesktopServices*>(data);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      // Recorded before the reply, so the caller sees the call as soon as its answer arrives.
      std::lock_guard lock(self->mutex);
      self->inhibits.push_back({what, who, why, mode, ends[0]});
    }
    int r = sd_bus_reply_method_return(m, "h", ends[1]);  // the message carries its own copy
    // With this copy closed, the write ends the caller received are the only ones left, so the
    // inhibitor ends once the caller closes them.
    close(ends[1]);
    return r;
  }

  // count is read as a 64-bit integer and count-visible as a boolean; other keys are skipped; a
  // message without a leading string is ignored.
  static int on_badge(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeDesktopServices*>(data);
    Badge badge;
    const char* uri = nullptr;
    if (sd_bus_message_read(m, "s", &uri) < 0) return 0;
    badge.uri = uri;
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (std::string(key) == "count") {
        sd_bus_message_read(m, "v", "x", &badge.count);
      } else if (std::string(key) == "count-visible") {
        int visible = 0;
        sd_bus_message_read(m, "v", "b", &visible);
        badge.visible = visible;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    std::lock_guard lock(self->mutex);
    self->badges.push_back(badge);
    return 0;
  }

  // Copies under the lock, since the service thread appends concurrently.
  std::vector<Inhibit> inhibit_calls() {
    std::lock_guard lock(mutex);
    return inhibits;
  }
  std::vector<Badge> badge_signals() {
    std::lock_guard lock(mutex);
    return badges;
  }
  // True while some copy of the inhibitor's write end is open.
  static bool still_held(int read_end) {
    // Nothing is ever written to the pipe, so readiness only comes from end-of-file once no write
    // end is open; a zero timeout returns 0 while one still is.
    pollfd p{read_end, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
};
