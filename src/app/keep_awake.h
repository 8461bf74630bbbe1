// Keep-awake: while agents work, the machine must not fall asleep. A thread looks every 5 s at the
// work in progress and holds a logind "sleep" inhibitor while there is some (the display may still
// turn off). Without logind the workbench goes on; the inhibitor is tried again at the next pass.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"

// The looks of one pass, in order; the first that finds work ends the pass. A look whose lock is
// poisoned finds no work.
struct KeepAwakeProbes {
  std::function<bool()> runs_live;                // the runs table is not empty
  std::function<bool()> session_turn;             // a protocol session has a prompt turn in progress
  std::function<bool()> review_thinking;          // a project review is thinking
  std::function<bool()> implementations_running;  // a finding card is being implemented
};
bool work_in_progress(const KeepAwakeProbes& probes);

// The application's looks (the shared states and the reviews' registries).
KeepAwakeProbes keep_awake_probes(App& app);

// A logind sleep inhibitor, held while told to keep awake.
class SleepInhibitor {
 public:
  // The system bus, or a bus at `address` (tests).
  explicit SleepInhibitor(std::optional<std::string> address = std::nullopt);
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the inhibitor when it is not held (a failure is ignored) or lets it go.
  void keep_awake(bool on);
  bool held() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr std::chrono::seconds kKeepAwakePeriod{5};

// The loop: a pass at once, then one after each `sleep`, which returns false to end (the real one
// never does). The last state set stays in force between passes.
void run_keep_awake(const KeepAwakeProbes& probes, const std::function<void(bool)>& apply,
                    const std::function<bool()>& sleep);

// Starts the detached, unnamed keep-awake thread on the system bus.
Status spawn_keep_awake_thread(App& app);
