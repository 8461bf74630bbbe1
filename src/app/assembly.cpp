/*
 * Assembles and runs the desktop application. It claims the single instance, registers shared
 * states, starts the view-commands thread, builds the configuration on a big-stack thread, and
 * starts the shell with the embedded assets, the invoke router and the window-event handler. Only
 * then are the command bodies registered, because the dock callbacks need the shell. Window-event
 * handlers are built before the shell exists, so they reach it through a shared weak slot that is
 * filled after start_shell. The startup hook is posted to the main thread, and the event loop's
 * return value becomes the exit code; any earlier failure returns 101.
 */
#include "app/assembly.h"

#include <future>
#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/dock.h"
#include "app/frontend_recovery.h"
#include "app/machine_region.h"
#include "app/placement_host.h"
#include "app/shared_states.h"
#include "app/startup_hook.h"
#include "app/system_access_commands.h"
#include "app/ui_watch.h"
#include "app/window_events.h"
#include "core/diag.h"
#include "core/paths.h"
#include "core/tasks.h"
#include "core/threads.h"
#include "ipc/router.h"
#include "ipc/view_commands.h"
#include "platform/terminal.h"
#include "shell/deep_links.h"

namespace {

// Returned for every failure before the event loop runs; a failed startup hook quits with 1
// instead.
constexpr int kStartFailed = 101;

// Builds the configuration on a thread of its own with an 8 MiB stack, the caller waiting.
Result<AppConfiguration> configuration_on_own_thread() {
  // The thread holds its own share of the promise, so it stays valid on that thread regardless of
  // this frame; if the thread cannot start, the error is returned rather than waiting on a future
  // nothing will set.
  auto promise = std::make_shared<std::promise<AppConfiguration>>();
  auto future = promise->get_future();
  auto started = spawn_named_thread("quelto-config", [promise] { promise->set_value(make_app_configuration()); },
                                    size_t{8} * 1024 * 1024);
  if (!started) return fail("the thread for the application configuration could not start: " + started.error());
  return future.get();
}

// TRY returns at the first failing group, so later groups stay unregistered; the dock callbacks
// keep only a weak pointer, so they never keep the shell alive and report no main window once it
// is gone.
Status register_command_bodies(App& app, const std::shared_ptr<Shell>& shell) {
  TRY(register_ui_watch_commands());
  TRY(register_machine_region_commands());
  TRY(register_front_end_commands());
  TRY(register_system_access_commands());
  TRY(register_terminal_commands());
  std::weak_ptr<Shell> weak = shell;
  DockHost dock;
  dock.main_exists = [weak] {
    auto alive = weak.lock();
    return alive && window_exists(*alive, "main");
  };
  dock.set_badge = session_bus_badge();
  dock.request_attention = [weak](bool on) {
    if (auto alive = weak.lock()) (void)set_window_attention(*alive, "main", on);
  };
  TRY(register_dock_commands(std::move(dock)));
  (void)app;
  return ok();
}

}  // namespace

int run_application(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Alive for the whole process: detached threads and handlers hold on to it.
  App* app = new App;

  // A second start hands its link to the running workbench and ends.
  auto link = deep_link_in_args(args);
  std::shared_ptr<InstanceClaim> instance;
  if (auto socket = instance_socket_path()) {
    auto claim = claim_single_instance(*socket, link, [app](std::string url) {
      // A link forwarded by a later start is dropped if app->emit is not set yet.
      if (app->emit) app->emit("deep-link://new-url", Json::array({url}));
    });
    // A claim that is not primary means the running workbench took the link, so this process ends
    // with 0; with no socket path or a failed claim, startup goes on unguarded.
    if (claim && !claim->primary) return 0;
    if (claim) instance = std::make_shared<InstanceClaim>(std::move(*claim));
  }

  register_shared_states(*app);
  if (auto started = start_view_commands(); !started) {
    diag_line(started.error());
    return kStartFailed;
  }

  auto config_result = configuration_on_own_thread();
  if (!config_result) {
    diag(config_result.error());
    return kStartFailed;
  }
  // Like app, never freed: the startup context keeps only the raw pointer.
  auto* config = new AppConfiguration(std::move(*config_result));

  auto last_saved = std::make_shared<LastSavedGeometry>();
  // Filled only after start_shell succeeds; until then end_application falls back to std::exit and
  // the other handlers do nothing.
  auto shell_slot = std::make_shared<std::weak_ptr<Shell>>();
  WindowEventHost events;
  events.app = app;
  events.end_application = [shell_slot](int code) {
    if (auto shell = shell_slot->lock()) quit_shell(*shell, code);
    else std::exit(code);
  };
  events.hide_window = [shell_slot](std::string_view window) {
    if (auto shell = shell_slot->lock()) (void)hide_window(*shell, window);
  };
  events.save_placement = [shell_slot, last_saved] {
    // The window's queries wait for the main thread, so the save runs on the blocking pool.
    (void)run_blocking([shell_slot, last_saved] {
      auto shell = shell_slot->lock();
      if (!shell) return;
      auto host = placement_host(shell);
      if (auto window = host.main_window()) save_window_geometry(*window, *last_saved, host.state_path());
    });
  };

  ShellOptions options;
  if (auto folder = app_data_dir()) options.profile = *folder / "browser";
  options.assets = embedded_asset_source();
  options.on_invoke = [](Invoke invoke) { return handle_invoke(std::move(invoke)); };
  options.on_window_event = [events](const WindowEvent& event) { on_window_event(events, event); };
  auto started = start_shell(*app, std::move(options));
  if (!started) {
    diag("the application could not be built: " + started.error());
    return kStartFailed;
  }
  std::shared_ptr<Shell> shell = *started;
  *shell_slot = shell;
  set_current_deep_link(*shell, link);

  // Must follow start_shell, since the dock host is built from the shell.
  if (auto registered = register_command_bodies(*app, shell); !registered) {
    diag("the commands could not be registered: " + registered.error());
    return kStartFailed;
  }

  auto context = std::make_shared<StartupContext>();
  context->app = app;
  context->shell = shell;
  context->config = config;
  context->args = args;
  context->end_application = events.end_application;
  (void)post_to_main_thread(*shell, [context, shell] {
    if (auto hooked = setup_hook(*context); !hooked) {
      diag("the start failed: " + hooked.error());
      quit_shell(*shell, 1);
      return;
    }
    // The event loop's Ready event: the second step of the placement restore. A Chromium window takes
    // its bounds only once it has opened, so the step waits (off the main thread) for the main page.
    std::weak_ptr<Shell> weak = shell;
    (void)run_blocking([weak] {
      auto alive = weak.lock();
      if (!alive) return;
      (void)wait_window_loaded(*alive, "main", std::chrono::seconds(20));
      (void)post_to_main_thread(*alive, [weak] {
        // The weak pointer is locked again at each hop, so a shell that ended during the wait
        // skips the restore; the wait's own result is ignored, so the restore also runs after the
        // 20 s timeout.
        if (auto again = weak.lock()) finish_window_restore(placement_host(again));
      });
    });
  });

  int code = run_event_loop(*shell);
  on_run_event_exit(*app);
  return code;
}
