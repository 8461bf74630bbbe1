// What the desktop shell offers the rest of the workbench: windows and web views over Chromium,
// the event loop, the invoke bridge and events, page services, hidden-window pictures and reload
// leases, window set-up, pictures, deep links, global shortcuts, the opener and dialogs.
#pragma once
#include "shell/deep_links.h"
#include "shell/dialogs.h"
#include "shell/global_shortcuts.h"
#include "shell/hidden_shots.h"
#include "shell/navigation_checks.h"
#include "shell/opener.h"
#include "shell/page_services.h"
#include "shell/picture.h"
#include "shell/shell.h"
#include "shell/shots.h"
#include "shell/ui_shot.h"
#include "shell/window_setup.h"
