// The system-access commands and the once-a-day watcher. Every read and write of
// "system-access.json" happens under one process-wide lock, which an operation that fails inside
// (by an exception) marks broken for the rest of the process.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/system_access.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/result.h"

inline constexpr const char* kSystemAccessBusy = "System access is busy";
inline constexpr const char* kControlsOnMacOs = "System access controls are available on macOS.";
inline constexpr const char* kTurnAccessOnFirst = "Turn this access on in Settings → Access first.";

struct SystemAccessLockMark {};
using SystemAccessLock = Guarded<SystemAccessLockMark>;
SystemAccessLock& system_access_lock();

// Where the operations find the file, the time and today's local date.
struct SystemAccessContext {
  std::function<Result<std::filesystem::path>()> path = system_access_path;
  std::function<uint64_t()> now_ms;      // milliseconds since 1970, 0 before
  std::function<std::string()> today;   // local date "%Y-%m-%d"
};
SystemAccessContext default_system_access_context();

// The check; the caller holds the system-access lock. Writes and announces
// ("system-access-changed") only when forced or when the daily check is due.
Result<system_access::Report> run_system_access_check(App& app, bool force, const SystemAccessContext& context);

// The command bodies (each takes the lock itself).
Result<system_access::Report> system_access_status(const SystemAccessContext& context);
Status system_access_seen(const SystemAccessContext& context);
Result<system_access::Report> system_access_check(App& app, const SystemAccessContext& context);
Result<system_access::Report> system_access_set(App& app, const system_access::Change& change, const SystemAccessContext& context);
Status system_access_request(system_access::Permission permission, const SystemAccessContext& context);

// One watcher pass: a due check, and one "system-access-error" per new failure text.
struct WatcherMemory {
  std::optional<std::string> last_error;
};
void system_access_watch_pass(App& app, WatcherMemory& memory, const SystemAccessContext& context);

// The watcher loop: a pass at once, then one after every `sleep`, which returns false to end the
// loop (the real one never does).
void run_system_access_watcher(App& app, const SystemAccessContext& context,
                               const std::function<bool()>& sleep);

// Starts the detached watcher thread (one pass every 60 s, for the life of the process). Fails with
// "failed to spawn thread" when the thread cannot start.
Status start_system_access_watcher(App& app);

// Registers the six `system_access_` command bodies.
Status register_system_access_commands();
