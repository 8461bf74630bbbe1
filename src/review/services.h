// What other subsystems use of project reviews. The reviews themselves are not built yet: the flag
// and the registry exist and stay false and empty until they land.
#pragma once
#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <string>

#include "core/guarded.h"

// True while a scheduled project review is thinking.
inline std::atomic<bool>& review_thinking_flag() {
  static std::atomic<bool> thinking{false};
  return thinking;
}

// The finding-card implementations in progress: project, folder and card, to the implementation's
// process group.
struct ImplementationKey {
  std::string project;
  std::string folder;
  std::string card;
  auto operator<=>(const ImplementationKey&) const = default;
};
using RunningImplementationMap = std::map<ImplementationKey, uint64_t>;

inline Guarded<RunningImplementationMap>& running_implementations() {
  static auto* registry = new Guarded<RunningImplementationMap>;  // alive as long as detached threads
  return *registry;
}

struct App;
// The review scheduler is not part of this build: nothing is scheduled.
inline void start_auto_improve_thread(App&) {}
