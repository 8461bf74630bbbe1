// Calls a command through the real router, as a page of the window would, and waits for its answer.
#pragma once
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "ipc/invoke.h"
#include "ipc/router.h"

inline Result<Json> call_command(App& app, std::string name, Json args, std::string window = "main") {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  Invoke invoke;
  invoke.name = std::move(name);
  invoke.args = std::move(args);
  invoke.view = WebViewRef{&app, window, window};
  invoke.resolver = Resolver([answer](Result<Json> result) { answer->set_value(std::move(result)); });
  handle_invoke(std::move(invoke));
  return future.get();
}

inline Result<Json> call_command(std::string name, Json args) {
  static App app;
  return call_command(app, std::move(name), std::move(args));
}
