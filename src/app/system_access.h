// The system-access record: the user's switches for three operating-system permissions, the last
// check, the activity log the front end shows, and whether permission controls work here. Kept in
// "system-access.json" in the application-data folder. This platform has no permission probes: a
// check records when it ran and reports the controls as unsupported.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"

inline constexpr const char* kSystemAccessFile = "system-access.json";

// The records live in a namespace of their own: other subsystems have records of the same names.
namespace system_access {

enum class Permission { FullDiskAccess, ScreenRecording, Accessibility };

struct Preferences {
  bool daily_check = true;
  bool full_disk_access = true;
  bool screen_recording = true;
  bool accessibility = true;
};

struct Check {
  Permission permission = Permission::FullDiskAccess;
  std::optional<bool> granted;  // none: the probe could not tell
  std::optional<std::string> detail;
};

struct Activity {
  std::string id;
  std::string cli;
  std::string text;
  std::string status;
  uint64_t ts = 0;
  bool unseen = false;
};

struct Report {
  Preferences preferences;
  std::optional<uint64_t> checked_at;     // milliseconds since 1970
  std::optional<std::string> checked_on;  // local date "%Y-%m-%d"
  std::vector<Check> checks;
  std::vector<Activity> activity;
  bool supported = false;
  std::vector<std::string> last_problems;
};

// The argument of `system_access_set`: no permission means the daily-check switch.
struct Change {
  std::optional<Permission> permission;
  bool enabled = false;
};

}  // namespace system_access

std::string_view permission_name(system_access::Permission permission);
bool& preference_of(system_access::Preferences& preferences, std::optional<system_access::Permission> permission);

json_read::Schema<system_access::Report> report_schema();
json_read::Schema<system_access::Change> change_schema();
json_read::Schema<system_access::Permission> permission_schema();

// The report as JSON, keys in their fixed order, every key present.
Json report_json(const system_access::Report& report);
// The file's text: indented by two spaces per level, no line break at the end.
std::string report_file_text(const system_access::Report& report);

// The application-data folder joined with "system-access.json"; the folder's own error text when it
// has no name.
Result<std::filesystem::path> system_access_path();

// The report in the file; the default report when the file does not exist. Failures begin with
// "Could not read system access settings: ". Never creates or changes the file.
Result<system_access::Report> load_system_access(const std::filesystem::path& path);
// Reads a report from the file's text (same failures).
Result<system_access::Report> parse_system_access(std::string_view text);
// Writes the file whole through its temporary sibling "system-access.json.tmp" and a rename.
Status save_system_access(const std::filesystem::path& path, const system_access::Report& report);
