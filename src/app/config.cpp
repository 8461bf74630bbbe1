/*
 * Builds the configuration with a single window, "main": index.html at 1120 by 780, at least 720
 * by 480, visible, focused, decorated, resizable, not maximized or on top.
 */
#include "app/config.h"

AppConfiguration make_app_configuration() {
  AppConfiguration config;
  WindowDef main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quelto";
  main.width = 1120;
  main.height = 780;
  main.min_width = 720;
  main.min_height = 480;
  main.visible = true;
  main.focus = true;
  main.focusable = true;
  main.decorated = true;
  main.resizable = true;
  main.maximizable = true;
  main.minimizable = true;
  main.closable = true;
  main.maximized = false;
  main.fullscreen = false;
  main.always_on_top = false;
  main.skip_taskbar = false;
  config.windows.push_back(std::move(main));
  return config;
}
