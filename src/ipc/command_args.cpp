// The accessors of a call's checked arguments. The router has checked every value against its
// row's kind before the body runs, so these only convert. Asking for a key the row does not have,
// or with another kind's accessor, is a fault of the body: it throws std::logic_error, which the
// router's guard answers as a command that ended unexpectedly.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ipc/command.h"
#include "preview/services.h"
#include "runs/services.h"

namespace {

// Every misuse ends here; the message names command and key, as in "command term_read asked for
// `since` as a count, which the call does not hold".
[[noreturn]] void misuse(std::string_view command, std::string_view key, const char* what) {
  throw std::logic_error(fmt::format("command {} asked for `{}` {}", command, key, what));
}

// A function-local static, so json() can hand out a reference for an absent key; it is a
// default-constructed Json, the null that json() promises.
const Json& null_json() {
  static const Json kNull;
  return kNull;
}

}  // namespace

// Linear scan in slot order, first matching key wins; a slot whose value pointer is null gives
// nullptr just like a missing key, which is how the opt_ accessors treat JSON null as absent.
const Json* CommandArgs::find(std::string_view key) const {
  for (const Slot& slot : slots_)
    if (slot.key == key) return slot.value;
  return nullptr;
}

Runs& CommandArgs::runs() const {
  // Needs both a view and its app; the state comes from the app's shared states, not from any
  // argument slot.
  Runs* state = view_ && view_->app ? view_->app->states.get<Runs>() : nullptr;
  if (!state) misuse(command_, "runs", "but the shared state Runs is not registered");
  return *state;
}

Servers& CommandArgs::servers() const {
  Servers* state = view_ && view_->app ? view_->app->states.get<Servers>() : nullptr;
  if (!state) misuse(command_, "servers", "but the shared state Servers is not registered");
  return *state;
}

const std::string& CommandArgs::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_string()) misuse(command_, key, "as text, which the call does not hold");
  return v->get_ref<const std::string&>();
}

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  // An absent key gives nullopt; a present value of the wrong kind still throws through text(),
  // and every opt_ accessor below follows this pattern.
  if (!find(key)) return std::nullopt;
  return text(key);
}

uint64_t CommandArgs::count(std::string_view key) const {
  const Json* v = find(key);
  // A count accepts an unsigned JSON number or a signed integer that is not negative, so 3 stored
  // as signed passes while -1 or 3.0 throw.
  if (!v || !(v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)))
    misuse(command_, key, "as a count, which the call does not hold");
  return v->get<uint64_t>();
}

std::optional<uint64_t> CommandArgs::opt_count(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return count(key);
}

int64_t CommandArgs::integer(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number_integer()) misuse(command_, key, "as an integer, which the call does not hold");
  return v->get<int64_t>();
}

std::optional<int64_t> CommandArgs::opt_integer(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return integer(key);
}

double CommandArgs::number(std::string_view key) const {
  const Json* v = find(key);
  // is_number holds for integers as well as floats, so a JSON 3 reads as 3.0.
  if (!v || !v->is_number()) misuse(command_, key, "as a number, which the call does not hold");
  return v->get<double>();
}

std::optional<double> CommandArgs::opt_number(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return number(key);
}

bool CommandArgs::flag(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_boolean()) misuse(command_, key, "as a boolean, which the call does not hold");
  return v->get<bool>();
}

std::optional<bool> CommandArgs::opt_flag(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return flag(key);
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_array()) misuse(command_, key, "as texts, which the call does not hold");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    // One element that is not a string throws for the whole list; no partial list is returned.
    if (!item.is_string()) misuse(command_, key, "as texts, which the call does not hold");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> CommandArgs::opt_texts(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return texts(key);
}

std::vector<uint8_t> CommandArgs::bytes(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_array()) misuse(command_, key, "as bytes, which the call does not hold");
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_number_integer()) misuse(command_, key, "as bytes, which the call does not hold");
    out.push_back(static_cast<uint8_t>(item.get<uint64_t>()));
  }
  return out;
}

std::map<std::string, std::string> CommandArgs::map(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_object()) misuse(command_, key, "as a map, which the call does not hold");
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : v->items()) {
    if (!value.is_string()) misuse(command_, key, "as a map, which the call does not hold");
    // std::map orders the keys by byte comparison, not in the object's order.
    out.insert_or_assign(name, value.get<std::string>());
  }
  return out;
}

const Json& CommandArgs::json(std::string_view key) const {
  const Json* v = find(key);
  // Never throws and checks no kind: an absent key and a JSON null both give a null value.
  return v ? *v : null_json();
}
