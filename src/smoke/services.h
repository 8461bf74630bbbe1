// What other subsystems use of the self-test mode.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diag.h"

struct App;

// A self-test request: the optional output folder.
struct SmokeRequest {
  std::optional<std::string> output_folder;
};

// The self-test request of the process arguments: only when the first argument is exactly
// `--windows-smoke`, with the optional second argument as the output folder.
inline std::optional<SmokeRequest> smoke_mode_from_args(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "--windows-smoke") return std::nullopt;
  SmokeRequest request;
  if (args.size() > 2) request.output_folder = args[2];
  return request;
}

// Starts the self-test against the running application. The self-test suites are not part of this
// build: it says so and ends the application with a failing code, so no caller takes the run for
// a pass.
inline void spawn_smoke_thread(App&, const SmokeRequest&, const std::function<void(int)>& end_application) {
  diag("self-test not run: this build of Quelto has no self-test suites yet.");
  end_application(1);
}
