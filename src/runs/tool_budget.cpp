/*
 * Limits concurrent Claude calls to kCliBudgetCapacity with a counter under a mutex. A permit
 * gives its slot back when it is destroyed or assigned over, and each release wakes one waiter.
 * Callers wait up to kCliBudgetWait for a slot.
 */
#include "runs/tool_budget.h"

CliBudget& cli_budget() {
  static CliBudget budget;
  return budget;
}

CliBudgetPermit& CliBudgetPermit::operator=(CliBudgetPermit&& other) noexcept {
  if (this != &other) {
    // The slot held before is given back, and other is left null so its destructor releases
    // nothing.
    if (budget_) release_cli_budget(*budget_);
    budget_ = std::exchange(other.budget_, nullptr);
  }
  return *this;
}

CliBudgetPermit::~CliBudgetPermit() {
  if (budget_) release_cli_budget(*budget_);
}

Result<CliBudgetPermit> acquire_cli_budget(std::string_view label) {
  return acquire_cli_budget_from(cli_budget(), label, kCliBudgetWait);
}

Result<CliBudgetPermit> acquire_cli_budget_from(CliBudget& budget, std::string_view label,
                                                std::chrono::steady_clock::duration wait) {
  std::unique_lock lock(budget.mutex);
  auto deadline = std::chrono::steady_clock::now() + wait;
  // The predicate is checked again on each wake-up, so a caller that loses a freed slot to another
  // keeps waiting until the deadline.
  bool free = budget.freed.wait_until(lock, deadline, [&] { return budget.in_use < kCliBudgetCapacity; });
  if (!free) {
    return fail(fmt::format("{}: {} Claude calls have been running for a minute already, so this one does not start.",
                            label, kCliBudgetCapacity));
  }
  ++budget.in_use;
  return CliBudgetPermit(&budget);
}

void release_cli_budget(CliBudget& budget) {
  {
    std::lock_guard lock(budget.mutex);
    // The guard keeps the count from wrapping below zero.
    if (budget.in_use > 0) --budget.in_use;
  }
  // Notifies after unlocking, and only one waiter, since one slot was freed.
  budget.freed.notify_one();
}
