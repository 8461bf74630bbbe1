#include "app/assembly.h"
#include "app/entry.h"
#include "platform/private_files.h"
#include "platform/process_groups.h"
#include "preview/services.h"

int main(int argc, char** argv) {
  // Before any thread: the guardian that ends every owned process when the workbench dies.
  start_process_guardian();
  report_open_file_limit();
  if (static_preview_main(argc, argv)) return 0;
  sweep_stale_private_run_folders(private_run_parent());
  return run_application(argc, argv);
}
