#include "app/window_events.h"

#include <nlohmann/json.hpp>

#include "acp/services.h"
#include "core/env.h"
#include "mobile/services.h"
#include "preview/services.h"
#include "runs/services.h"
#include "spoc/services.h"

namespace {

// Stops what outlives a window: dev servers (recorded for resume), runs, protocol sessions and the
// simulator drive.
void stop_outside_activity(App& app) {
  stop_dev_servers_for_exit(app);
  if (Runs* runs = app.states.get<Runs>()) stop_all_runs(*runs);
  stop_all_acp_sessions(app);
  stop_sim_drive(std::nullopt);
}

}  // namespace

void on_window_event(const WindowEventHost& host, const WindowEvent& event) {
  if (event.window == "main" && event.kind == WindowEventKind::Destroyed) {
    stop_outside_activity(*host.app);
    host.end_application(0);
    return;
  }
  if (event.window == "spoc") {
    // The assistant window is never closed by the person: its close only hides it. Chromium cannot
    // refuse a close, so the shell rebuilds it hidden and the page starts again.
    if (event.kind == WindowEventKind::CloseRequested) {
      if (host.hide_window) host.hide_window("spoc");
      if (host.app->emit) host.app->emit("spoc-visibility", Json(false));
    }
    return;
  }
  if (env_flag("QUELTO_NO_WINDOW_STATE")) return;
  if (restore_pending().load()) return;
  if (event.window == "main" && (event.kind == WindowEventKind::Resized || event.kind == WindowEventKind::Moved ||
                                 event.kind == WindowEventKind::CloseRequested)) {
    if (host.save_placement) host.save_placement();
  }
}

void on_run_event_exit(App& app) {
  stop_outside_activity(app);
  stop_mobile_previews();
  stop_live_voice_sessions();
}

void on_spoc_shortcut(App& app, const SpocShortcut& shortcut, bool pressed, const std::function<bool()>& show_main) {
  if (!pressed) {
    shortcut.held->store(false);
    return;
  }
  // Exactly one press of a key-repeat series acts.
  if (shortcut.held->exchange(true)) return;
  if (!show_main()) return;
  if (app.emit) app.emit(shortcut.event, Json(nullptr));
}
