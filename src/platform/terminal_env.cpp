/*
 * Builds what a terminal's shell starts with: a script that unsets credential variables given an
 * empty value, an environment with PATH, TERM and a UTF-8 locale forced, a starting folder with
 * fallbacks, and NAME=value entries. The script and the environment both use
 * is_connection_credential_var, so each removal happens in both.
 */
#include "platform/terminal_env.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace {

constexpr std::array<std::string_view, 7> kConnectionCredentialVars{
    "ZNP_USER",      "ZNP_TOKEN",       "ZNP_BBC_USER", "ZNP_BBC_TOKEN",
    "ZNP_MCP_TOKEN", "ZNP_ADMIN_TOKEN", "ZNP_OAUTH_ACCESS_TOKEN",
};

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

bool is_connection_credential_var(std::string_view name, std::string_view value) {
  // A credential name with a non-empty value is not a removal; it is set like any other entry.
  if (!value.empty()) return false;
  return std::find(kConnectionCredentialVars.begin(), kConnectionCredentialVars.end(), name) !=
         kConnectionCredentialVars.end();
}

std::string terminal_script(const EnvMap& extra_env, std::string_view command) {
  // The map is ordered by byte order already; the names are fixed identifiers, never outside text.
  std::string lines;
  // The ordered map gives byte order: {ZNP_USER:"", ZNP_TOKEN:""} yields "unset ZNP_TOKEN;\nunset
  // ZNP_USER;\n" and then the command. With no removals, the script is a line feed and the
  // command.
  for (const auto& [name, value] : extra_env) {
    if (!is_connection_credential_var(name, value)) continue;
    if (!lines.empty()) lines.push_back('\n');
    lines += "unset " + name + ";";
  }
  std::string script = std::move(lines);
  script.push_back('\n');
  script.append(command);
  return script;
}

bool names_utf8_locale(std::string_view locale) {
  std::string lower;
  for (char c : locale) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

EnvMap terminal_environment(const EnvMap& base, const std::string& search_path, const EnvMap& extra_env) {
  EnvMap env = base;
  env["PATH"] = search_path;
  env.erase("PSModulePath");
  // Extra entries come after PATH, so an extra PATH replaces the search path; TERM is set
  // afterwards, so an extra TERM is overridden.
  for (const auto& [name, value] : extra_env) {
    if (is_connection_credential_var(name, value)) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  env["TERM"] = "xterm-256color";
  bool utf8 = false;
  // One of the three is enough: LANG=C with LC_ALL=en_US.utf8 leaves LANG unchanged.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto it = env.find(name);
    if (it != env.end() && names_utf8_locale(it->second)) utf8 = true;
  }
  if (!utf8) env["LANG"] = "C.UTF-8";
  return env;
}

std::string terminal_start_folder(const std::string& cwd, const EnvMap& env) {
  if (!cwd.empty()) {
    std::string expanded = expand_home(cwd);
    if (is_folder(expanded)) return expanded;
  }
  // Only the first non-empty variable is tried: a USERPROFILE that is not a folder skips HOME.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto it = env.find(name);
    if (it != env.end() && !it->second.empty()) {
      if (is_folder(it->second)) return it->second;
      break;
    }
  }
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  // An unreadable current folder gives "/".
  return ec ? std::string("/") : here.string();
}

std::vector<std::string> env_entries(const EnvMap& env) {
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}
