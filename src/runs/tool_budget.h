// The shared budget of one-shot background tool calls: at most eight run at once, whichever
// feature starts them; a caller waits up to a minute for a permit, then gives up with a sentence
// that names its feature.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

inline constexpr uint32_t kCliBudgetCapacity = 8;
inline constexpr std::chrono::seconds kCliBudgetWait{60};

struct CliBudget {
  std::mutex mutex;
  std::condition_variable freed;
  uint32_t in_use = 0;  // under mutex
};

// The process-wide budget, made on first use.
CliBudget& cli_budget();

// Proof that its holder counts against a budget; gives the permit back when it ends.
class CliBudgetPermit {
 public:
  CliBudgetPermit() = default;
  explicit CliBudgetPermit(CliBudget* budget) : budget_(budget) {}
  CliBudgetPermit(CliBudgetPermit&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
  CliBudgetPermit& operator=(CliBudgetPermit&& other) noexcept;
  CliBudgetPermit(const CliBudgetPermit&) = delete;
  CliBudgetPermit& operator=(const CliBudgetPermit&) = delete;
  ~CliBudgetPermit();

 private:
  CliBudget* budget_ = nullptr;
};

// A permit of the process-wide budget, waiting at most kCliBudgetWait.
Result<CliBudgetPermit> acquire_cli_budget(std::string_view label);

// A permit of the given budget, waiting at most `wait` in all (an early wake-up waits on for the
// rest). The failure names the label.
Result<CliBudgetPermit> acquire_cli_budget_from(CliBudget& budget, std::string_view label,
                                                std::chrono::steady_clock::duration wait);

// The end of a permit: one fewer in use (never below zero), and one waiter woken.
void release_cli_budget(CliBudget& budget);
