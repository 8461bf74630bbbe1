// The command router: the table row of a call's name, its arguments read as the row says, and
// the body run on the row's thread. Every handler answers every call: argument errors, a row
// without a body, the body's error sentence, and a body that throws (caught here, reported on
// standard error, answered with an error sentence; the program goes on).
#include "ipc/router.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/json_words.h"
#include "core/tasks.h"
#include "ipc/command.h"
#include "ipc/view_commands.h"
#include "preview/services.h"
#include "runs/services.h"

namespace {

// Each row may hold at most this many value arguments: read_arguments fills one slot per argument
// that is not App, Runs or Servers, into an array of exactly this size.
constexpr size_t kMaxArgs = kMaxCommandArgs;

// What a subsystem registers for one row: the body and the checks for its Record and Records
// arguments. It is kept immutable behind a shared pointer, so replacing it never changes the one a
// running call already holds.
struct Registration {
  CommandBody body;
  std::vector<RecordCheckFor> checks;

  // Scans the checks in order and returns the first for this key that holds a callable; nullptr
  // makes check_record fall back to accepting any JSON object.
  const RecordCheck* check_for(std::string_view key) const {
    for (const RecordCheckFor& c : checks)
      if (c.key == key && c.check) return &c.check;
    return nullptr;
  }
};

using Registry = std::array<std::atomic<std::shared_ptr<const Registration>>, kMaxCommandRows>;

// One slot per row; bodies may be registered (or replaced) while calls run. Never destroyed:
// detached threads may still route calls at exit.
Registry& registry() {
  static Registry* slots = new Registry();
  return *slots;
}

std::shared_ptr<const Registration> registration_of(const CommandRow& row) {
  // The acquire load pairs with the release store in register_command, so a reader that sees a new
  // pointer also sees its finished body and checks. An empty pointer means nothing is registered
  // for the row.
  return registry()[row_index(row)].load(std::memory_order_acquire);
}

// ---- Reading one argument ------------------------------------------------------------------

using Reason = std::optional<std::string>;  // set: why the value does not fit

// nlohmann stores non-negative integers parsed from text as unsigned and negative ones as signed;
// a signed value built in code passes only when it is at least zero, so -1 fails and 7 passes.
bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

Reason check_unsigned(const Json& v, uint64_t max, const char* word) {
  if (is_non_negative_integer(v)) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return json_words::invalid_value(json_words::found_unsigned(n), word);
    return std::nullopt;
  }
  if (v.is_number_integer()) return json_words::invalid_value(json_words::found_signed(v.get<int64_t>()), word);
  return json_words::invalid_type(json_words::found(v), word);
}

// Only an unsigned number can be out of range: 2^63 = 9223372036854775808 is above the int64_t
// maximum and fails, while every signed integer fits.
Reason check_signed(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return json_words::invalid_value(json_words::found_unsigned(n), json_words::kI64);
    return std::nullopt;
  }
  if (v.is_number_integer()) return std::nullopt;
  return json_words::invalid_type(json_words::found(v), json_words::kI64);
}

Reason check_string(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return json_words::invalid_type(json_words::found(v), json_words::kString);
}

// A non-string names the enum as the expected type; a string must equal one of variant_names
// exactly, case included, or the error lists the accepted names.
Reason check_variant(const Json& v, ArgKind kind) {
  auto names = variant_names(kind);
  if (!v.is_string()) {
    const char* type_name = kind == ArgKind::Tier ? "Tier" : kind == ArgKind::Platform ? "Platform" : "Permission";
    return json_words::invalid_type(json_words::found(v), json_words::expected_enum(type_name));
  }
  const std::string& text = v.get_ref<const std::string&>();
  for (std::string_view name : names)
    if (text == name) return std::nullopt;
  return json_words::unknown_variant(text, names);
}

// A registered check replaces the object test entirely, so it alone decides what a record looks
// like, and its error sentence becomes the reason.
Reason check_record(const Json& v, const RecordCheck* check) {
  if (check) {
    Status checked = (*check)(v);
    if (!checked) return checked.error();
    return std::nullopt;
  }
  if (v.is_object()) return std::nullopt;
  return json_words::invalid_type(json_words::found(v), json_words::kMap);
}

// Returns the first reason found, so a list reports only its first bad element. Json accepts any
// value, null included; App, Runs and Servers never arrive from read_arguments, which handles them
// before calling this.
Reason check_value(const Json& v, const ArgSpec& spec, const Registration* reg) {
  switch (spec.kind) {
    case ArgKind::Text: return check_string(v);
    case ArgKind::Count: return check_unsigned(v, std::numeric_limits<uint64_t>::max(), json_words::kU64);
    case ArgKind::Count32: return check_unsigned(v, std::numeric_limits<uint32_t>::max(), json_words::kU32);
    case ArgKind::Count16: return check_unsigned(v, std::numeric_limits<uint16_t>::max(), json_words::kU16);
    case ArgKind::Int: return check_signed(v);
    case ArgKind::Number:
      if (v.is_number()) return std::nullopt;
      return json_words::invalid_type(json_words::found(v), json_words::kF64);
    case ArgKind::Bool:
      if (v.is_boolean()) return std::nullopt;
      return json_words::invalid_type(json_words::found(v), json_words::kBool);
    case ArgKind::Texts:
      if (!v.is_array()) return json_words::invalid_type(json_words::found(v), json_words::kSequence);
      for (const Json& item : v)
        if (Reason r = check_string(item)) return r;
      return std::nullopt;
    case ArgKind::Bytes:
      if (!v.is_array()) return json_words::invalid_type(json_words::found(v), json_words::kSequence);
      // Each byte must be an integer from 0 to 255: 256 fails as a value, -1 as a signed value,
      // 1.5 as a type.
      for (const Json& item : v)
        if (Reason r = check_unsigned(item, 255, json_words::kU8)) return r;
      return std::nullopt;
    case ArgKind::Map:
      if (!v.is_object()) return json_words::invalid_type(json_words::found(v), json_words::kMap);
      for (const auto& [name, value] : v.items())
        if (Reason r = check_string(value)) return r;
      return std::nullopt;
    case ArgKind::Record: return check_record(v, reg ? reg->check_for(spec.key) : nullptr);
    case ArgKind::Records: {
      // A records argument is a list; its check (if any) reads each element.
      if (!v.is_array()) return json_words::invalid_type(json_words::found(v), json_words::kSequence);
      const RecordCheck* check = reg ? reg->check_for(spec.key) : nullptr;
      for (const Json& item : v)
        if (Reason r = check_record(item, check)) return r;
      return std::nullopt;
    }
    case ArgKind::Json: return std::nullopt;
    case ArgKind::Tier:
    case ArgKind::Platform:
    case ArgKind::Permission: return check_variant(v, spec.kind);
    case ArgKind::App:
    case ArgKind::Runs:
    case ArgKind::Servers: return std::nullopt;
  }
  return std::nullopt;
}

std::string args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads every argument of the row in order into `slots`; the first that cannot be read gives the
// call's argument error.
Result<size_t> read_arguments(const CommandRow& row, const Invoke& call, const Registration* reg,
                              std::array<CommandArgs::Slot, kMaxArgs>& slots) {
  // Stays null when the arguments are not a JSON object, so every key counts as missing: required
  // keys fail and optional ones read as absent.
  const Json* object = nullptr;
  const bool raw_bytes = std::holds_alternative<std::vector<uint8_t>>(call.args);
  if (!raw_bytes) {
    const Json& args = std::get<Json>(call.args);
    if (args.is_object()) object = &args;  // anything else holds no keys
  }
  size_t count = 0;
  for (const ArgSpec& spec : row.args) {
    switch (spec.kind) {
      // These three kinds take no slot and are checked before the bytes test, so a row made only
      // of them accepts a bytes payload.
      case ArgKind::App:
        if (!call.view.app)
          return fail(args_error(spec.key, row.name, "the application handle is missing; restart Quelto"));
        continue;
      case ArgKind::Runs:
        if (!call.view.app || !call.view.app->states.get<Runs>())
          return fail(args_error(spec.key, row.name, "the shared state Runs is not registered; restart Quelto"));
        continue;
      case ArgKind::Servers:
        if (!call.view.app || !call.view.app->states.get<Servers>())
          return fail(args_error(spec.key, row.name, "the shared state Servers is not registered; restart Quelto"));
        continue;
      default: break;
    }
    if (raw_bytes)
      return fail(args_error(spec.key, row.name,
                             fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         row.name, spec.key)));
    const Json* value = nullptr;
    if (object) {
      auto it = object->find(spec.key);
      if (it != object->end()) value = &*it;
    }
    // Null stands for absent only on an optional key; a required key given null goes on to
    // check_value and fails there unless its kind is Json.
    if (!value || (value->is_null() && spec.optional)) {
      if (!spec.optional)
        return fail(args_error(spec.key, row.name, fmt::format("command {} missing required key {}", row.name, spec.key)));
      // A slot with a null value tells the body that the optional key was absent.
      slots[count++] = {spec.key, nullptr};
      continue;
    }
    if (Reason reason = check_value(*value, spec, reg)) return fail(args_error(spec.key, row.name, *reason));
    // The slot points into call.args, so it is valid only while the call lives; run_handler keeps
    // the call alive until the body returns.
    slots[count++] = {spec.key, value};
  }
  return count;
}

// ---- Running a handler -----------------------------------------------------------------------

std::string exception_text() {
  try {
    // Rethrows the exception being handled to read its message; this is only called from inside a
    // catch block, where one is current.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

// Answers the call of a handler that ended by an exception.
void answer_ended(const CommandRow& row, const Resolver& resolver, const std::string& what) {
  // View rows answer with fixed texts that carry neither the row name nor the exception text;
  // other rows log both and answer with command_ended_sentence.
  if (row.runs_on == RunsOn::View) {
    diag(kBrowserCommandPanicLine);
    resolver.reject(kBrowserCommandEnded);
  } else {
    diag(fmt::format("the command {} ended unexpectedly: {}", row.name, what));
    resolver.reject(command_ended_sentence(row.name));
  }
}

// Reads the arguments, runs the body and answers, on the calling thread.
void run_handler(const CommandRow& row, Invoke& call) {
  const Resolver& resolver = call.resolver;
  try {
    // Loaded once, so a call uses the same registration throughout even if register_command
    // replaces it meanwhile.
    std::shared_ptr<const Registration> reg = registration_of(row);
    std::array<CommandArgs::Slot, kMaxArgs> slots;
    Result<size_t> read = read_arguments(row, call, reg.get(), slots);
    // Arguments are read before the body is looked at, so a row without a body still reports bad
    // arguments first.
    if (!read) return resolver.reject(std::move(read.error()));
    if (!reg || !reg->body) return resolver.reject(command_unavailable_sentence(row.name));
    CommandArgs args(&call.view, row.name, std::span(slots.data(), *read));
    Result<Json> out = reg->body(args);
    if (out) resolver.resolve(std::move(*out));
    else resolver.reject(std::move(out.error()));
  } catch (...) {
    // Any throw inside the try, from reading the arguments or from the body, is turned into an
    // answer here instead of leaving the thread.
    answer_ended(row, resolver, exception_text());
  }
}

void route_row(const CommandRow& row, Invoke& invoke) {
  if (row.mode == Mode::Sync) {
    run_handler(row, invoke);
    return;
  }
  // Copied before invoke is moved into the job, which owns the call from then on; this copy
  // answers only when run_blocking refuses the job.
  Resolver second = invoke.resolver;  // answers when the task cannot start
  TaskJob job = [&row, call = std::move(invoke)]() mutable { run_handler(row, call); };
  if (!run_blocking(std::move(job))) {
    diag(fmt::format("the command {} could not start its task", row.name));
    second.reject(kTaskFailed);
  }
}

}  // namespace

// Each check must name a Record or Records argument of the row; the first that does not fails the
// registration and nothing is stored. A check for a key whose argument is a Map, for example,
// fails.
Status register_command(std::string_view name, CommandBody body, std::vector<RecordCheckFor> checks) {
  const CommandRow* row = find_command(name);
  if (!row) return fail(fmt::format("There is no command `{}` in the command table to register.", name));
  for (const RecordCheckFor& check : checks) {
    bool found = false;
    for (const ArgSpec& spec : row->args)
      found |= spec.key == check.key && (spec.kind == ArgKind::Record || spec.kind == ArgKind::Records);
    if (!found)
      return fail(fmt::format("The command `{}` has no record argument `{}` to check.", name, check.key));
  }
  auto reg = std::make_shared<const Registration>(Registration{std::move(body), std::move(checks)});
  // Replaces any earlier registration of the row; calls already running keep the old one through
  // their own pointer.
  registry()[row_index(*row)].store(std::move(reg), std::memory_order_release);
  return ok();
}

std::string command_not_found_sentence(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string command_unavailable_sentence(std::string_view name) {
  return fmt::format("The command {} is not available in this build of Quelto yet.", name);
}

std::string command_ended_sentence(std::string_view name) {
  return fmt::format("The command {} ended unexpectedly. Try again; if it keeps happening, restart Quelto.", name);
}

// runs_on is not consulted here, so a view row is also run through route_row.
bool route_command(Invoke& invoke) {
  const CommandRow* row = find_command(invoke.name);
  if (!row) return false;
  route_row(*row, invoke);
  return true;
}

bool handle_invoke(Invoke invoke) {
  const CommandRow* row = find_command(invoke.name);
  if (row && row->runs_on == RunsOn::View) {
    // If send_view_command declines the call, control falls through and the call is answered as
    // not found, returning false.
    if (send_view_command(invoke)) return true;
  } else if (row) {
    route_row(*row, invoke);
    return true;
  }
  invoke.resolver.reject(command_not_found_sentence(invoke.name));
  return false;
}
