#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runs/tool_budget.h"

namespace {

using namespace std::chrono_literals;

TEST(ToolBudget, EightAtOnceTheNinthWaitsThenFailsNamingItsLabel) {
  CliBudget budget;
  std::vector<CliBudgetPermit> permits;
  for (int i = 0; i < 8; ++i) permits.push_back(acquire_cli_budget_from(budget, "turn summary", 0s).value());
  auto ninth = acquire_cli_budget_from(budget, "turn summary", 50ms);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(),
            "turn summary: 8 Claude calls have been running for a minute already, so this one does not start.");
  // A waiter gets the permit that is given back while it waits.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto permit = acquire_cli_budget_from(budget, "usage", 600s);
    got = permit.has_value();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got);  // the budget is full: it can only be waiting
  permits.pop_back();
  waiter.join();
  EXPECT_TRUE(got);
  // 7 in use: the next one returns at once.
  EXPECT_TRUE(acquire_cli_budget_from(budget, "usage", 0s));
}

TEST(ToolBudget, EarlyWakeUpsKeepWaitingAndTheCountNeverGoesBelowZero) {
  CliBudget budget;
  std::vector<CliBudgetPermit> permits;
  for (int i = 0; i < 8; ++i) permits.push_back(acquire_cli_budget_from(budget, "x", 0s).value());
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      budget.freed.notify_all();  // wake-ups while the budget is still full
      std::this_thread::sleep_for(1ms);
    }
  });
  auto waited = acquire_cli_budget_from(budget, "away", 100ms);
  stop = true;
  waker.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().starts_with("away: 8 "));

  permits.clear();
  release_cli_budget(budget);  // one more release than permits
  release_cli_budget(budget);
  {
    std::lock_guard lock(budget.mutex);
    EXPECT_EQ(budget.in_use, 0u);
  }
  for (int i = 0; i < 8; ++i) permits.push_back(acquire_cli_budget_from(budget, "x", 0s).value());
  EXPECT_FALSE(acquire_cli_budget_from(budget, "x", 0s));  // still exactly eight
  // Moving a permit moves the count with it; nothing is given back twice.
  CliBudgetPermit moved = std::move(permits.back());
  permits.pop_back();
  EXPECT_FALSE(acquire_cli_budget_from(budget, "x", 0s));
  moved = CliBudgetPermit();
  EXPECT_TRUE(acquire_cli_budget_from(budget, "x", 0s));
}

TEST(ToolBudget, ProcessWideBudgetIsShared) {
  auto first = acquire_cli_budget("turn summary");
  ASSERT_TRUE(first);
  std::lock_guard lock(cli_budget().mutex);
  EXPECT_EQ(cli_budget().in_use, 1u);
}

}  // namespace
