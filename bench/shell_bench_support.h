// Shared by the shell benchmarks: a headless shell with its event loop on a thread of its own.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/app.h"
#include "shell/page_services.h"
#include "shell/shell.h"

namespace shell_bench {

// Returns an empty path when mkdtemp fails; mkdtemp rewrites the six X's in place, which is why
// the pattern is a mutable string.
inline std::filesystem::path fresh_folder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

struct BenchShell {
  App app;
  std::shared_ptr<Shell> shell;
  std::thread loop;

  // The loop thread captures its own shared_ptr, so the shell outlives that thread; start must
  // succeed before eval or wait_for, which both address the window labelled "main" of this app.
  bool start(const std::filesystem::path& profile, AssetSource assets, std::function<bool(Invoke)> on_invoke) {
    ShellOptions options;
    options.profile = profile;
    options.headless = true;
    options.assets = std::move(assets);
    options.on_invoke = std::move(on_invoke);
    auto started = start_shell(app, std::move(options));
    if (!started) return false;
    shell = *started;
    loop = std::thread([s = shell] { run_event_loop(*s); });
    return true;
  }
  // The quit comes before the join so the event loop can return and the thread end.
  ~BenchShell() {
    if (shell) quit_shell(*shell, 0);
    if (loop.joinable()) loop.join();
  }
  Result<Json> eval(const std::string& script, std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    return evaluate_page_script(WebViewRef{&app, "main", "main"}, script, wait);
  }
  // Polls every 2 ms, each probe waiting at most 5 s; the condition is wrapped in !!( ) so any
  // truthy value counts, while an error or non-boolean answer counts as not yet.
  bool wait_for(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto v = eval("!!(" + condition + ")", std::chrono::seconds(5));
      if (v && v->is_boolean() && v->get<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

}  // namespace shell_bench
