/*
 * Maps the system-access record to and from JSON and its file. Reading goes through json_read
 * schemas, each built once as a function-local static. Writing builds the JSON by hand under the
 * same keys and writes each key even when its value is empty. Loading reads the whole file with
 * POSIX calls and then parses it; a missing file yields the default report.
 */
#include "app/system_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/paths.h"
#include "core/sys_error.h"

namespace fs = std::filesystem;
using namespace system_access;
namespace jr = json_read;

namespace {

// Prefix shared by the failures of parsing and of loading.
constexpr const char* kReadFailure = "Could not read system access settings: ";

// An absent value becomes JSON null, so the key is still written.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view permission_name(Permission permission) {
  switch (permission) {
    case Permission::FullDiskAccess: return "fullDiskAccess";
    case Permission::ScreenRecording: return "screenRecording";
    case Permission::Accessibility: return "accessibility";
  }
  // Reached only for a value outside the three enumerators; it falls back to the first name.
  return "fullDiskAccess";
}

// Returns a reference so callers can assign through it. No permission selects the daily-check
// switch.
bool& preference_of(Preferences& preferences, std::optional<Permission> permission) {
  if (!permission) return preferences.daily_check;
  switch (*permission) {
    case Permission::FullDiskAccess: return preferences.full_disk_access;
    case Permission::ScreenRecording: return preferences.screen_recording;
    case Permission::Accessibility: return preferences.accessibility;
  }
  return preferences.daily_check;
}

jr::Schema<Permission> permission_schema() {
  // Built once on first call; the names are in the enum's order.
  static const auto schema =
      jr::variants<Permission>("Permission", {"fullDiskAccess", "screenRecording", "accessibility"});
  return schema;
}

namespace {

jr::Schema<Preferences> preferences_schema() {
  // Every key is defaulted, so a missing switch keeps its default of true.
  static const auto schema = jr::record<Preferences>(
      "Preferences", {
                         jr::defaulted<&Preferences::daily_check>("dailyCheck"),
                         jr::defaulted<&Preferences::full_disk_access>("fullDiskAccess"),
                         jr::defaulted<&Preferences::screen_recording>("screenRecording"),
                         jr::defaulted<&Preferences::accessibility>("accessibility"),
                     });
  return schema;
}

// "granted" and "detail" may be absent or null in an object, but a Check array has all three values.
jr::Schema<Check> check_schema() {
  // Only "permission" must be present; a missing or null "granted" or "detail" leaves the optional
  // empty.
  static const auto schema = jr::record<Check>("Check", {
                                                            jr::required<&Check::permission>("permission", permission_schema()),
                                                            jr::optional<&Check::granted>("granted"),
                                                            jr::optional<&Check::detail>("detail"),
                                                        });
  return schema;
}

jr::Schema<Activity> activity_schema() {
  // All six fields are required, unlike the other records.
  static const auto schema = jr::record<Activity>("Activity", {
                                                                  jr::required<&Activity::id>("id"),
                                                                  jr::required<&Activity::cli>("cli"),
                                                                  jr::required<&Activity::text>("text"),
                                                                  jr::required<&Activity::status>("status"),
                                                                  jr::required<&Activity::ts>("ts"),
                                                                  jr::required<&Activity::unseen>("unseen"),
                                                              });
  return schema;
}

}  // namespace

jr::Schema<Report> report_schema() {
  // Every key is defaulted, so an empty object reads as the default report.
  static const auto schema = jr::record<Report>(
      "Report", {
                    jr::defaulted<&Report::preferences>("preferences", preferences_schema()),
                    jr::defaulted<&Report::checked_at>("checkedAt"),
                    jr::defaulted<&Report::checked_on>("checkedOn"),
                    jr::defaulted<&Report::checks>("checks", jr::list_of(check_schema())),
                    jr::defaulted<&Report::activity>("activity", jr::list_of(activity_schema())),
                    jr::defaulted<&Report::supported>("supported"),
                    jr::defaulted<&Report::last_problems>("lastProblems"),
                });
  return schema;
}

jr::Schema<Change> change_schema() {
  // Unknown keys are refused. A missing permission means the daily-check switch.
  static const auto schema = jr::record<Change>("Change",
                                                {
                                                    jr::optional<&Change::permission>("permission", permission_schema()),
                                                    jr::required<&Change::enabled>("enabled"),
                                                },
                                                jr::RecordRules{.refuse_unknown = true});
  return schema;
}

Json report_json(const Report& report) {
  Json preferences = Json::object();
  preferences["dailyCheck"] = report.preferences.daily_check;
  preferences["fullDiskAccess"] = report.preferences.full_disk_access;
  preferences["screenRecording"] = report.preferences.screen_recording;
  preferences["accessibility"] = report.preferences.accessibility;

  Json checks = Json::array();
  for (const Check& check : report.checks) {
    Json c = Json::object();
    c["permission"] = std::string(permission_name(check.permission));
    // An undetermined result is written as null rather than omitted.
    c["granted"] = check.granted ? Json(*check.granted) : Json(nullptr);
    c["detail"] = optional_json(check.detail);
    checks.push_back(std::move(c));
  }
  Json activity = Json::array();
  for (const Activity& entry : report.activity) {
    Json a = Json::object();
    a["id"] = entry.id;
    a["cli"] = entry.cli;
    a["text"] = entry.text;
    a["status"] = entry.status;
    a["ts"] = entry.ts;
    a["unseen"] = entry.unseen;
    activity.push_back(std::move(a));
  }
  Json out = Json::object();
  out["preferences"] = std::move(preferences);
  // Null until a check has run.
  out["checkedAt"] = report.checked_at ? Json(*report.checked_at) : Json(nullptr);
  out["checkedOn"] = optional_json(report.checked_on);
  out["checks"] = std::move(checks);
  out["activity"] = std::move(activity);
  out["supported"] = report.supported;
  out["lastProblems"] = report.last_problems;
  return out;
}

std::string report_file_text(const Report& report) { return json_text_pretty(report_json(report)); }

Result<fs::path> system_access_path() {
  auto folder = app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return *folder / kSystemAccessFile;
}

Result<Report> parse_system_access(std::string_view text) {
  auto report = jr::read_text(text, report_schema());
  if (!report) return fail(kReadFailure + report.error());
  return report;
}

Result<Report> load_system_access(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is not an error: it reads as the default report.
    if (errno == ENOENT) return Report{};
    return fail(kReadFailure + sys_error_text(errno));
  }
  std::string bytes;
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because `close` may overwrite it.
      int error = errno;
      ::close(fd);
      return fail(kReadFailure + sys_error_text(error));
    }
    // A read of 0 bytes marks the end of the file.
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return parse_system_access(bytes);
}

Status save_system_access(const fs::path& path, const Report& report) {
  fs::path folder = path.parent_path();
  // A bare file name has no parent, and is refused.
  if (folder.empty()) return fail("Missing settings folder");
  // Creates any missing parent folders before the write.
  TRY(create_folder_all(folder));
  return write_json_file(path, report_file_text(report));
}
