/*
 * Implements the system-access command bodies and the watcher on top of the load and save
 * functions. Each body takes the process-wide lock before touching the file, and
 * `run_system_access_check` expects its caller to hold it. A context supplies the path, clock and
 * date, so the same code runs with real or substituted sources. Commands return the report as JSON
 * or null.
 */
#include "app/system_access_commands.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "core/time_text.h"
#include "ipc/command.h"

using namespace system_access;

namespace {

Result<Permission> permission_from(const std::string& name) {
  // Reuses the enum schema to map the name, so an unknown name fails with the reader's error.
  auto read = json_read::read_value(Json(name), permission_schema());
  if (!read) return fail(read.error());
  return *read;
}

void emit(App& app, std::string_view event, const Json& payload) {
  // Without an emitter, events are dropped.
  if (app.emit) app.emit(event, payload);
}

}  // namespace

SystemAccessLock& system_access_lock() {
  static SystemAccessLock* lock = new SystemAccessLock;  // lives as long as detached watchers
  return *lock;
}

SystemAccessContext default_system_access_context() {
  SystemAccessContext context;
  context.now_ms = unix_millis_now;
  context.today = [] { return local_time_now("%Y-%m-%d"); };
  return context;
}

Result<Report> run_system_access_check(App& app, bool force, const SystemAccessContext& context) {
  auto path = TRY(context.path());
  Report report = TRY(load_system_access(path));
  std::string today = context.today();
  if (!force) {
    // Due only when the daily check is on and the stored date is absent or differs from today. A
    // check already made today returns the stored report unchanged.
    bool due = report.preferences.daily_check && (!report.checked_on || *report.checked_on != today);
    if (!due) return report;
  }
  // No permission probes on this platform: the check records when it ran.
  report.checks.clear();
  report.checked_at = context.now_ms();
  report.checked_on = today;
  report.supported = false;
  report.last_problems.clear();
  // Saved before the announcement, so a listener that rereads the file sees the new state.
  TRY(save_system_access(path, report));
  emit(app, "system-access-changed", report_json(report));
  return report;
}

Result<Report> system_access_status(const SystemAccessContext& context) {
  // The guard is held until the function returns.
  auto held = TRY(system_access_lock().lock(kSystemAccessBusy));
  (void)held;
  auto path = TRY(context.path());
  return load_system_access(path);
}

Status system_access_seen(const SystemAccessContext& context) {
  auto held = TRY(system_access_lock().lock(kSystemAccessBusy));
  (void)held;
  auto path = TRY(context.path());
  Report report = TRY(load_system_access(path));
  // Marks every entry as seen and writes the whole record back.
  for (Activity& entry : report.activity) entry.unseen = false;
  return save_system_access(path, report);
}

Result<Report> system_access_check(App& app, const SystemAccessContext& context) {
  auto held = TRY(system_access_lock().lock(kSystemAccessBusy));
  (void)held;
  return run_system_access_check(app, true, context);
}

Result<Report> system_access_set(App& app, const Change& change, const SystemAccessContext& context) {
  auto held = TRY(system_access_lock().lock(kSystemAccessBusy));
  (void)held;
  auto path = TRY(context.path());
  Report report = TRY(load_system_access(path));
  // Writes through the reference from `preference_of`, so an absent permission changes the
  // daily-check switch.
  preference_of(report.preferences, change.permission) = change.enabled;
  TRY(save_system_access(path, report));
  // Forced, so every change re-runs the check and announces it.
  Report checked = TRY(run_system_access_check(app, true, context));
  // The switch is stored and the check announced; the permission itself cannot be controlled here.
  if (change.permission) return fail(kControlsOnMacOs);
  return checked;
}

Status system_access_request(Permission permission, const SystemAccessContext& context) {
  auto held = TRY(system_access_lock().lock(kSystemAccessBusy));
  (void)held;
  auto path = TRY(context.path());
  Report report = TRY(load_system_access(path));
  // A switch that is on yields the controls message; a switch that is off asks the user to turn it
  // on first.
  if (preference_of(report.preferences, permission)) return fail(kControlsOnMacOs);
  return fail(kTurnAccessOnFirst);
}

void system_access_watch_pass(App& app, WatcherMemory& memory, const SystemAccessContext& context) {
  // A lock that cannot be taken skips the pass without any event.
  auto held = system_access_lock().lock(kSystemAccessBusy);
  if (!held) return;  // broken for good: skip the pass
  Result<Report> checked = run_system_access_check(app, false, context);
  if (checked) {
    memory.last_error.reset();
  } else if (memory.last_error != checked.error()) {
    emit(app, "system-access-error", Json(checked.error()));
    memory.last_error = checked.error();
  }
}

void run_system_access_watcher(App& app, const SystemAccessContext& context, const std::function<bool()>& sleep) {
  WatcherMemory memory;
  // do-while, so the first pass runs before the first sleep.
  do {
    // Swallows the exception so the watcher thread keeps running.
    try {
      system_access_watch_pass(app, memory, context);
    } catch (...) {
      // A pass that failed inside has marked the lock broken; later passes skip.
    }
  } while (sleep());
}

Status start_system_access_watcher(App& app) {
  try {
    // Captures the app by reference, so the app must outlive the detached thread.
    std::thread([&app] {
      run_system_access_watcher(app, default_system_access_context(), [] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return true;
      });
    }).detach();
  } catch (...) {
    return fail("failed to spawn thread");
  }
  return ok();
}

Status register_system_access_commands() {
  // TRY stops at the first registration that fails, leaving the remaining commands unregistered.
  TRY(register_command("system_access_status", [](const CommandArgs&) -> Result<Json> {
    return report_json(TRY(system_access_status(default_system_access_context())));
  }));
  TRY(register_command("system_access_open", [](const CommandArgs&) -> Result<Json> {
    // The permission is read (and checked by the router) but there is no settings page to open.
    return report_json(TRY(system_access_status(default_system_access_context())));
  }));
  TRY(register_command("system_access_seen", [](const CommandArgs&) -> Result<Json> {
    TRY(system_access_seen(default_system_access_context()));
    return Json(nullptr);
  }));
  TRY(register_command("system_access_check", [](const CommandArgs& args) -> Result<Json> {
    return report_json(TRY(system_access_check(args.app(), default_system_access_context())));
  }));
  TRY(register_command(
      "system_access_set",
      [](const CommandArgs& args) -> Result<Json> {
        // The router checks "change" against the same schema listed below; the body reads it again
        // to obtain the typed value.
        Change change = TRY(json_read::read_value(args.json("change"), change_schema()));
        return report_json(TRY(system_access_set(args.app(), change, default_system_access_context())));
      },
      {{"change", json_read::check(change_schema())}}));
  TRY(register_command("system_access_request", [](const CommandArgs& args) -> Result<Json> {
    // The text is mapped to a permission first, so an unknown name fails before the lock is taken.
    Permission permission = TRY(permission_from(args.text("permission")));
    TRY(system_access_request(permission, default_system_access_context()));
    return Json(nullptr);
  }));
  return ok();
}
