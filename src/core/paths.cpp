/*
 * Works out the home folder and the application-data folder from environment variables, and
 * creates folders. Variables that are unset or not valid UTF-8 count as absent.
 */
#include "core/paths.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "core/sys_error.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace {

// A variable that is set and holds valid UTF-8 text.
const char* env_as_text(const char* name) {
  const char* value = ::getenv(name);
  // A value that is not valid UTF-8 is treated as unset, so home_dir() falls back to the next
  // variable.
  if (!value || !utf8_valid(value)) return nullptr;
  return value;
}

}  // namespace

std::string home_dir() {
  // USERPROFILE is checked before HOME, so it wins when both are set.
  if (const char* profile = env_as_text("USERPROFILE")) return profile;
  if (const char* home = env_as_text("HOME")) return home;
  return {};
}

std::string expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  return home_dir() + std::string(path.substr(1));
}

Result<fs::path> app_data_dir() {
  // A relative XDG_DATA_HOME is ignored and the home fallback is used.
  if (const char* data_home = env_as_text("XDG_DATA_HOME"); data_home && data_home[0] == '/')
    return fs::path(data_home) / kAppIdentifier;
  std::string home = home_dir();
  if (home.empty())
    return fail("the home folder is unknown (neither XDG_DATA_HOME nor HOME is set); set HOME and start Quelto again");
  // A relative home would make a path relative to the working folder, so it is refused.
  if (home[0] != '/')
    return fail("the home folder \"" + home + "\" is not an absolute path; set HOME to one and start Quelto again");
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
}

Status create_folder_all(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(sys_error_text(ec.value()));
  // create_directories reports success for an existing non-folder only on some paths; check.
  if (!fs::is_directory(folder, ec)) return fail(sys_error_text(ec ? ec.value() : ENOTDIR));
  return ok();
}
