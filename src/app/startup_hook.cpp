/*
 * Runs the start-up steps on the event-loop thread. It starts both stall watches first, so hangs
 * during the rest of start-up are caught. It then builds the main window from the "main"
 * configuration entry and either hands over to smoke mode or starts the background services,
 * global shortcuts and housekeeping. Optional pieces that fail are only logged. A missing main
 * configuration, a failed window build, a keep-awake thread that cannot start or a failed
 * system-access watcher ends start-up with the failure.
 */
#include "app/startup_hook.h"

#include <chrono>
#include <thread>

#include "app/keep_awake.h"
#include "app/placement_host.h"
#include "app/stall_watch.h"
#include "app/system_access_commands.h"
#include "app/ui_watch.h"
#include "app/window_placement.h"
#include "browser/services.h"
#include "connections/services.h"
#include "core/diag.h"
#include "core/env.h"
#include "core/paths.h"
#include "design/services.h"
#include "door/services.h"
#include "mobile/services.h"
#include "platform/terminal.h"
#include "preview/services.h"
#include "review/services.h"
#include "shell/global_shortcuts.h"
#include "shell/webview_platform.h"
#include "shell/window_setup.h"
#include "smoke/services.h"
#include "workspace/services.h"

namespace {

// Holds only a weak reference, so the poster never keeps the shell alive. It returns false once
// the shell is gone or the post fails, and the stall watches stop on that.
MainPoster main_poster(const std::shared_ptr<Shell>& shell) {
  std::weak_ptr<Shell> weak = shell;
  return [weak](std::function<void()> closure) {
    auto alive = weak.lock();
    return alive && post_to_main_thread(*alive, std::move(closure)).has_value();
  };
}

// Asks the main page to answer the front-end watchdog through `ui_pong`.
void ping_main_page(App& app) {
  (void)run_on_webview(WebViewRef{&app, "main", "main"},
                       [](PlatformWebView& view) { webview_evaluate(view, kUiPongScript, [](std::string) {}); });
}

// One SpocShortcut is pushed per wanted entry before the display check, so `spoc_shortcuts` holds
// both entries even when no keys get grabbed. The callback relies on this order: index 0 is
// ctrl+alt+space and index 1 is ctrl+alt+s.
void register_spoc_shortcuts(StartupContext& context) {
  const std::pair<const char*, const char*> wanted[] = {{"ctrl+alt+space", "spoc-toggle-request"},
                                                        {"ctrl+alt+s", "spoc-call-request"}};
  for (const auto& [keys, event] : wanted) context.spoc_shortcuts.push_back(SpocShortcut{event});

  auto display = shell_display(*context.shell);
  if (!display) {
    for (const auto& [keys, event] : wanted)
      diag_line(fmt::format("SPOC shortcut {} not registered: there is no display to grab keys on", keys));
    return;
  }
  App* app = context.app;
  std::weak_ptr<Shell> weak = context.shell;
  // A copy is captured so the callback does not refer to the context.
  auto shortcuts = context.spoc_shortcuts;
  auto opened = open_global_shortcuts(*display, [app, weak, shortcuts](const std::string& keys, bool pressed) {
    auto shell = weak.lock();
    if (!shell) return;
    for (size_t i = 0; i < shortcuts.size(); ++i) {
      if (keys != (i == 0 ? "ctrl+alt+space" : "ctrl+alt+s")) continue;
      SpocShortcut shortcut = shortcuts[i];
      (void)post_to_main_thread(*shell, [app, shell, shortcut, pressed] {
        // Shows and focuses the main window, and tells the handler false when there is no main
        // window.
        on_spoc_shortcut(*app, shortcut, pressed, [&] {
          if (!window_exists(*shell, "main")) return false;
          (void)show_window(*shell, "main");
          (void)focus_window(*shell, "main");
          return true;
        });
      });
    }
  });
  if (!opened) {
    for (const auto& [keys, event] : wanted)
      diag_line(fmt::format("SPOC shortcut {} not registered: {}", keys, opened.error()));
    return;
  }
  // Stored in the context, which keeps the grabbed shortcuts alive for the process.
  context.shortcuts = *opened;
  for (const auto& [keys, event] : wanted) {
    // Each key is registered on its own, so one failure still leaves the other key registered.
    auto registered = register_shortcut(**opened, keys);
    if (!registered) diag_line(fmt::format("SPOC shortcut {} not registered: {}", keys, registered.error()));
  }
}

}  // namespace

Status setup_hook(StartupContext& context) {
  App& app = *context.app;
  Shell& shell = *context.shell;
  MainPoster post = main_poster(context.shell);

  start_main_thread_stall_watch(app, post);
  start_ui_stall_watch(app, post, [&app] { ping_main_page(app); });
  set_secret_store_path();
  start_skill_library_sync(app);

  const WindowDef* main_def = nullptr;
  // No break, so the last entry labelled "main" wins.
  for (const WindowDef& def : context.config->windows)
    if (def.label == "main") main_def = &def;
  if (!main_def) return fail("main window config is missing");

  WindowDef def = *main_def;
  auto smoke = smoke_mode_from_args(context.args);
  // Smoke runs keep the window hidden and unfocused.
  if (smoke) {
    def.focus = false;
    def.visible = false;
  }
  WebViewHooks hooks;
  // An empty script, whose first character is the terminator, is not injected.
  if (*kPreviewAidScript) hooks.init_scripts.push_back(kPreviewAidScript);
  hooks.on_navigation = [](const std::string& url) { return check_main_window_navigation(url, std::nullopt); };
  TRY(build_window(shell, def, std::move(hooks)));

  WebViewRef main_view{&app, "main", "main"};
  if (auto checked = install_preview_frame_check(main_view, std::nullopt); !checked)
    diag("preview frames stay unchecked: " + checked.error());
  if (auto handled = install_menu_and_key_handling(main_view); !handled)
    diag("the window keeps the browser's own menu and keys: " + handled.error());
  // Setting the environment flag turns off restoring the saved window placement.
  if (!env_flag("QUELTO_NO_WINDOW_STATE")) arm_window_restore(placement_host(context.shell));
  restore_browser_state(app);

  // Smoke mode returns before any background service or shortcut starts.
  if (smoke) {
    spawn_smoke_thread(app, *smoke, context.end_application);
    return ok();
  }

  if (auto started = spawn_keep_awake_thread(app); !started) return fail("failed to spawn thread");
  install_terminal_output_sink(app, app.emit_text);
  register_spoc_shortcuts(context);
  std::thread([&app] { recover_dev_servers(app); }).detach();
  start_auto_improve_thread(app);
  TRY(start_system_access_watcher(app));
  start_design_script_server();
  start_spoc_door(app);
  start_sim_drive_door();
  spawn_emulator_idle_thread(app);
  // 2592000 s is 30 days; a pruning failure is ignored.
  if (auto folder = app_data_dir()) (void)prune_old_files(*folder / "images", std::chrono::seconds(2592000));
  return ok();
}
