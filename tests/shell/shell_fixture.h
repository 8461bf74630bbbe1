// Test support for the desktop shell: a private X server, and a shell with its own browser profile
// and its event loop on a thread of its own.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "shell/shell.h"
#include "testing/testing.h"

namespace shell_testing {

// Xvfb on a display number it picks itself (and openbox on it when asked).
class XServer {
 public:
  explicit XServer(bool window_manager = true);
  ~XServer();
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

 private:
  pid_t server_ = 0;
  pid_t manager_ = 0;
  std::string display_;
};

// Pages served as the asset table for the tests: path -> (bytes, type).
using Pages = std::map<std::string, std::pair<std::string, std::string>>;
AssetSource pages_source(Pages pages);

// Handlers given to a run may be called until the run is destroyed: what they use must be
// declared before it.
struct ShellRun {
  App app;
  testing_support::TempDir profile;
  std::shared_ptr<Shell> shell;
  std::thread loop;
  std::function<bool(Invoke)> invoke_handler;
  std::function<void(const WindowEvent&)> window_events;

  // Starts the shell (headless when display is empty).
  Status start(std::string display, AssetSource assets);
  ~ShellRun();

  // Runs `work` on the main thread and waits for it.
  void on_main(std::function<void()> work);
  // Evaluates in a window's top frame from the test thread and returns the JSON value.
  Result<Json> eval(const std::string& window, const std::string& script,
                    std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Waits until `condition` (evaluated in the page) is true.
  bool wait_page(const std::string& window, const std::string& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));
};

// Suite set-up that fails reports in every test of the suite (a failure inside SetUpTestSuite
// would only mark the tests skipped).
#define SUITE_REQUIRE(failure, expr)                            \
  do {                                                          \
    if (!(failure).empty()) break;                              \
    if (!(expr)) (failure) = std::string("set-up failed: ") + #expr; \
  } while (0)

// Polls `condition` until it holds or the limit passes (a wait, never an assertion on time).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace shell_testing
