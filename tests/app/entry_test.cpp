#include <gtest/gtest.h>

#include "testing/testing.h"

using testing_support::build_dir;
using testing_support::run_shell;

namespace {

// The workbench raises a lowered soft open-file limit and says so in one line; with the soft limit
// already at the hard one it prints no limit line. The static-preview mode ends the process after
// the line, so no window is started.
TEST(Entry, OpenFileLimitLineOnlyWhenItGrew) {
  auto quelto = (build_dir() / "src/app/quelto").string();
  auto lowered = run_shell("ulimit -S -n 256 && hard=$(ulimit -H -n) && " + quelto + " --quelto-static-preview && echo hard=$hard");
  ASSERT_EQ(lowered.status, 0) << lowered.output ;
  auto hard_at = lowered.output.find("hard=");
  ASSERT_NE(hard_at, std::string::npos);
  std::string hard = lowered.output.substr(hard_at + 5);
  hard.erase(hard.find_last_not_of("\n") + 1);
  EXPECT_NE(lowered.output.find("quelto: open files 256 -> " + hard + "\n"), std::string::npos) << lowered.output << "[" << hard << "]";

  auto raised = run_shell("ulimit -S -n $(ulimit -H -n) && " + quelto + " --quelto-static-preview");
  ASSERT_EQ(raised.status, 0) << raised.output;
  EXPECT_EQ(raised.output.find("open files"), std::string::npos) << raised.output;
}

}  // namespace

namespace {

// The self-test mode builds the main window hidden, registers no shortcut and starts the self-test
// instead of the services; this build has no suites, so it says so and ends with a failing code.
TEST(Entry, SelfTestModeStartsNoServices) {
  testing_support::TempDir home;
  auto quelto = (build_dir() / "src/app/quelto").string();
  std::string env = "HOME=" + home.path().string() + " XDG_DATA_HOME=" + (home / "data").string() +
                    " XDG_RUNTIME_DIR=" + (home / "run").string() + " XDG_CONFIG_HOME=" + (home / "config").string() +
                    " DISPLAY=";
  auto ran = run_shell("mkdir -p -m 700 " + (home / "run").string() + " && env " + env + " timeout 60 " + quelto +
                       " --windows-smoke " + (home / "out").string());
  EXPECT_EQ(ran.status, 1) << ran.output;
  EXPECT_NE(ran.output.find("quelto: self-test not run: this build of Quelto has no self-test suites yet."),
            std::string::npos)
      << ran.output;
  EXPECT_EQ(ran.output.find("SPOC shortcut"), std::string::npos) << ran.output;
}

}  // namespace
