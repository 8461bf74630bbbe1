/*
 * Finds the person's two-letter country code from the locale variables and caches it for the
 * process. read_machine_region takes the environment as a function, so callers can supply their
 * own. machine_region runs the getenv reading once and keeps its result, including an empty one.
 */
#include "app/machine_region.h"

#include <stdlib.h>

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "ipc/command.h"

std::string_view locale_territory(std::string_view locale) {
  // Codeset and modifier are cut off first: "de_CH.UTF-8@euro" leaves "de_CH", and a name with no
  // underscore, such as "C.UTF-8", gives "".
  size_t cut = locale.find_first_of(".@");
  std::string_view name = locale.substr(0, cut);
  size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return {};
  return name.substr(underscore + 1);
}

std::string accept_region(std::string_view name) {
  if (name.size() != 2) return {};
  std::string upper;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) return {};
    upper += c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (upper == "XX") return {};
  return upper;
}

std::string read_machine_region(const EnvLookup& env) {
  for (const char* variable : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
    const char* value = env(variable);
    // The first variable that is set and non-empty decides, even when its territory is rejected:
    // LC_ALL="C" gives "" without looking at LANG.
    if (value && *value) return accept_region(locale_territory(value));
  }
  return {};
}

std::string read_machine_region() {
  return read_machine_region([](const char* name) -> const char* { return ::getenv(name); });
}

std::string machine_region() {
  static std::mutex mutex;
  static std::optional<std::string> cached;
  {
    std::lock_guard lock(mutex);
    if (cached) return *cached;
  }
  // The reading runs outside the lock; a call that raced ahead and filled the cell first wins.
  std::string read = read_machine_region();
  std::lock_guard lock(mutex);
  if (!cached) cached = std::move(read);
  return *cached;
}

Status register_machine_region_commands() {
  // The router runs asynchronous bodies on the blocking pool already.
  return register_command("machine_region", [](const CommandArgs&) -> Result<Json> { return Json(machine_region()); });
}
