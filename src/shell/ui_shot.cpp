/*
 * Saves a PNG capture of the "main" web view into the shots folder under a fresh uuid name, after
 * pruning pictures older than a day.
 */
#include "shell/ui_shot.h"

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "core/tasks.h"
#include "ipc/command.h"
#include "shell/page_services.h"
#include "shell/shell.h"
#include "shell/shots.h"

Result<std::string> ui_shot_work(App& app) {
  auto shell = shell_of(app);
  if (!shell || !window_exists(*shell, "main")) return fail("Quelto's main interface is not open");
  auto folder = shots_dir();
  if (!folder) return fail("no place to put the picture");
  prune_day_old_files(*folder);
  auto path = *folder / ("quelto-ui-" + uuid_v4() + ".png");
  TRY(save_page_capture(WebViewRef{&app, "main", "main"}, path.string()));
  return path.string();
}

Result<std::string> take_ui_shot(App& app) {
  // The lambda holds `app` by reference, which stays valid because this call waits for the result.
  return run_blocking_and_wait<std::string>([&app]() { return ui_shot_work(app); });
}

Status register_ui_shot_command() {
  return register_command("quelto_ui_shot", [](const CommandArgs& args) -> Result<Json> {
    // The command calls the work directly on its own thread and returns the picture's path as a
    // JSON string.
    return Json(TRY(ui_shot_work(args.app())));
  });
}
