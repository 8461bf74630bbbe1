// The application handle: what command bodies and background threads reach the running
// application through. A plain record of functions, filled by the desktop shell (or by a recording
// shell in tests), plus the registry of the six shared states.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/shared_states.h"

struct App {
  // Sends an event with its payload to the pages of every window.
  std::function<void(std::string_view event, const Json& payload)> emit;
  // Sends an event whose payload is already compact JSON text to the pages of every window (the
  // pages take JSON text, so a producer of large payloads skips building a JSON value).
  std::function<void(std::string_view event, std::string_view payload_json)> emit_text;
  // Sends an event to the pages of one window (by label).
  std::function<void(std::string_view window, std::string_view event, const Json& payload)> emit_to;
  // Runs a closure on the main (event-loop) thread; it runs later, never inside this call.
  std::function<void(std::function<void()>)> post_to_main;
  // The six shared states, registered once at start-up.
  SharedStates states;
};

// The web view a call came from: its window and view labels, and the application.
struct WebViewRef {
  App* app = nullptr;
  std::string window;  // "main", "spoc", ...
  std::string view;    // the web view's own label (the window's label for its top view)
};
