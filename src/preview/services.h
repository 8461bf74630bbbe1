// What other subsystems use of the dev servers and previews.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/diag.h"

struct App;

// The shared state of dev servers keyed by project id; filled when the dev servers land.
struct Servers {};

// Takes the process over when its first argument is `--quelto-static-preview`. The static preview
// server is not part of this build: the mode says so and ends.
inline bool static_preview_main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--quelto-static-preview") return false;
  diag("static preview not started: this build of Quelto has no static preview server yet.");
  return true;
}

// No dev server runs in this build, so none is recorded for resume or stopped.
inline void stop_dev_servers_for_exit(App&) {}
// No dev server ran in an earlier run of this build, so none is resumed.
inline void recover_dev_servers(App&) {}

// The main window's top frame may load the application's own pages; previews (which need preview
// claims) are not part of this build, so every other address is refused.
inline bool check_main_window_navigation(std::string_view url, std::optional<std::string_view> /*expected_origin*/) {
  constexpr std::string_view origin = "https://quelto.localhost";
  if (url.substr(0, origin.size()) != origin) return false;
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}
