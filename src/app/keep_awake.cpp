/*
 * Decides on each pass whether agent work is in progress and holds or releases a logind sleep
 * inhibitor to match. work_in_progress asks the probes in order, stops at the first that finds
 * work, and counts an unset probe as no work. SleepInhibitor keeps its bus connection and
 * descriptor in a private State. run_keep_awake feeds it each pass's answer on a detached thread
 * that owns the inhibitor.
 */
#include "app/keep_awake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <thread>

#include "app/dbus_bus.h"
#include "review/services.h"

bool work_in_progress(const KeepAwakeProbes& probes) {
  for (const auto* look : {&probes.runs_live, &probes.session_turn, &probes.review_thinking,
                           &probes.implementations_running})
    if (*look && (*look)()) return true;
  return false;
}

KeepAwakeProbes keep_awake_probes(App&) {
  KeepAwakeProbes probes;
  // The runs and the protocol sessions keep no tables yet (their shared states are still empty):
  // they show no work until they land.
  probes.runs_live = [] { return false; };
  probes.session_turn = [] { return false; };
  probes.review_thinking = [] { return review_thinking_flag().load(); };
  probes.implementations_running = [] {
    auto held = running_implementations().lock();
    // A failed lock gives false, so a poisoned registry shows no work.
    return held && !(*held)->empty();
  };
  return probes;
}

struct SleepInhibitor::State {
  std::optional<std::string> address;
  BusConnection bus;
  int fd = -1;  // the inhibitor: logind lets the machine sleep again when it is closed
};

SleepInhibitor::SleepInhibitor(std::optional<std::string> address) : state_(std::make_unique<State>()) {
  state_->address = std::move(address);
}

// Closing the descriptor here hands the sleep lock back to logind.
SleepInhibitor::~SleepInhibitor() { keep_awake(false); }

bool SleepInhibitor::held() const { return state_->fd >= 0; }

void SleepInhibitor::keep_awake(bool on) {
  State& s = *state_;
  if (!on) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    return;
  }
  if (s.fd >= 0) return;
  if (!s.bus) {
    auto bus = open_bus(BusTarget{BusKind::System, s.address});
    if (!bus) return;
    s.bus = std::move(*bus);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(s.bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep", "Quelto",
                             "Agents are working", "block");
  if (r >= 0) {
    int fd = -1;
    // The descriptor belongs to the reply, which is unreferenced below, so a duplicate is kept.
    // The minimum of 3 keeps it above the standard streams, and close-on-exec keeps it out of
    // child processes. If duplication fails, fd stays -1 and the next pass tries again.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  } else if (!sd_bus_is_open(s.bus.get())) {
    // Only a closed connection is dropped; a refused call keeps the bus for the next pass.
    s.bus.reset();  // reconnect at the next pass
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

void run_keep_awake(const KeepAwakeProbes& probes, const std::function<void(bool)>& apply,
                    const std::function<bool()>& sleep) {
  do {
    apply(work_in_progress(probes));
  } while (sleep());
}

Status spawn_keep_awake_thread(App& app) {
  try {
    std::thread([probes = keep_awake_probes(app)] {
      SleepInhibitor inhibitor;
      run_keep_awake(probes, [&inhibitor](bool on) { inhibitor.keep_awake(on); }, [] {
        std::this_thread::sleep_for(kKeepAwakePeriod);
        return true;
      });
    }).detach();
  } catch (...) {
    // The std::thread constructor throws when no thread can be created; that becomes this failure
    // instead of escaping.
    return fail("The keep-awake thread could not start. Restart Quelto.");
  }
  return ok();
}
