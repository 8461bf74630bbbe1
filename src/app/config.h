// The application configuration: fixed at build time, created once per start.
#pragma once
#include <string>
#include <vector>

#include "shell/shell.h"

struct AppConfiguration {
  std::string product_name = "Quelto";
  std::string version = "0.1.0";
  std::string identifier = "com.brenikwrenfold.quelto";
  std::vector<WindowDef> windows;  // one: "main"
};

AppConfiguration make_app_configuration();
