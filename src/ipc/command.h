// The shape of a command body, fixed once for every subsystem. A body is a plain function of the
// command's arguments, read by the router as the command table says, returning JSON or an error
// sentence. Asynchronous commands run their body on the blocking pool, so a body may block.
// A subsystem registers its bodies when it lands; a row without a body answers that the command is
// not available in this build.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"

// The arguments of one call, already checked against the row's kinds: accessors never fail for a
// key of the row with the matching kind. Optional keys give std::nullopt when missing or null.
class CommandArgs {
 public:
  struct Slot {
    std::string_view key;
    const Json* value = nullptr;  // null when the optional argument is absent (or JSON null)
  };
  CommandArgs(WebViewRef* view, std::string_view command, std::span<const Slot> slots)
      : view_(view), command_(command), slots_(slots) {}

  std::string_view command() const { return command_; }
  // The supplied arguments.
  App& app() const { return *view_->app; }
  const WebViewRef& view() const { return *view_; }
  Runs& runs() const;
  Servers& servers() const;

  bool has(std::string_view key) const { return find(key) != nullptr; }
  // text, tier, platform, permission
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  // count, count32, count16
  uint64_t count(std::string_view key) const;
  std::optional<uint64_t> opt_count(std::string_view key) const;
  // int
  int64_t integer(std::string_view key) const;
  std::optional<int64_t> opt_integer(std::string_view key) const;
  // number
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  // bool
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  // texts
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  // bytes
  std::vector<uint8_t> bytes(std::string_view key) const;
  // map
  std::map<std::string, std::string> map(std::string_view key) const;
  // record, records, json: the value as it came (json of an absent optional key is null).
  const Json& json(std::string_view key) const;
  const Json* opt_json(std::string_view key) const { return find(key); }

 private:
  const Json* find(std::string_view key) const;
  WebViewRef* view_;
  std::string_view command_;
  std::span<const Slot> slots_;
};

using CommandBody = std::function<Result<Json>(const CommandArgs&)>;

// Reads a record or records argument strictly before the body runs; its error sentence (for
// example "missing field `path`") becomes the call's argument error. For a records argument the
// check is given each element of the list in turn. Without a check, a record must be an object.
using RecordCheck = std::function<Status(const Json&)>;
struct RecordCheckFor {
  std::string key;
  RecordCheck check;
};

// Gives a table row its body. Fails when the name is not in the table.
Status register_command(std::string_view name, CommandBody body, std::vector<RecordCheckFor> checks = {});
