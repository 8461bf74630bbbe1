#include <cstdio>

#include "app/entry.h"
#include "core/diag.h"

int main() {
  report_open_file_limit();
  diag("the window is not built yet in this version; the workbench ends here.");
  return 0;
}
