// An application handle whose emitted events are recorded (event name and compact JSON payload).
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"

struct RecordingApp {
  App app;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;

  // Every emit is recorded; emit_to forwards to it, dropping the target, and post_to_main discards
  // its closure, so nothing runs on a main thread.
  RecordingApp() {
    app.emit = [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), json_text(payload));
    };
    app.emit_to = [this](std::string_view, std::string_view event, const Json& payload) { app.emit(event, payload); };
    app.post_to_main = [](std::function<void()>) {};
  }
  // Takes and clears under one lock, so each event is returned once.
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};
