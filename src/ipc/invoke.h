// One front-end call: a command name, its arguments, the calling web view and the answer channel.
// Moved, never copied, from the shell into handle_invoke and on to the command's handler.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

// The answer channel of one call. It takes one answer; later answers are ignored. Copies share the
// channel, so a second handle can still answer a call whose handler ended abnormally.
class Resolver {
 public:
  using Deliver = std::function<void(Result<Json>)>;
  Resolver() = default;
  explicit Resolver(Deliver deliver);

  void resolve(Json value) const;
  // The error value is a JSON string: the sentence for the person.
  void reject(std::string sentence) const;
  bool answered() const;

 private:
  struct State;
  // Hands the result to the delivery unless an answer went out already.
  void answer(Result<Json> result) const;
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string name;
  // A JSON value (normally an object of camelCase keys), or raw bytes.
  std::variant<Json, std::vector<uint8_t>> args;
  WebViewRef view;
  Resolver resolver;

  Invoke() = default;
  Invoke(Invoke&&) = default;
  Invoke& operator=(Invoke&&) = default;
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
};
