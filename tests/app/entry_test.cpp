#include <gtest/gtest.h>

#include "testing/testing.h"

using testing_support::build_dir;
using testing_support::run_shell;

namespace {

// The workbench raises a lowered soft open-file limit and says so in one line; with the soft limit
// already at the hard one it prints no limit line.
TEST(Entry, OpenFileLimitLineOnlyWhenItGrew) {
  auto quelto = (build_dir() / "src/app/quelto").string();
  auto lowered = run_shell("ulimit -S -n 256 && hard=$(ulimit -H -n) && " + quelto + " && echo hard=$hard");
  ASSERT_EQ(lowered.status, 0) << lowered.output ;
  auto hard_at = lowered.output.find("hard=");
  ASSERT_NE(hard_at, std::string::npos);
  std::string hard = lowered.output.substr(hard_at + 5);
  hard.erase(hard.find_last_not_of("\n") + 1);
  EXPECT_NE(lowered.output.find("quelto: open files 256 -> " + hard + "\n"), std::string::npos) << lowered.output << "[" << hard << "]";

  auto raised = run_shell("ulimit -S -n $(ulimit -H -n) && " + quelto);
  ASSERT_EQ(raised.status, 0) << raised.output;
  EXPECT_EQ(raised.output.find("open files"), std::string::npos) << raised.output;
}

}  // namespace
