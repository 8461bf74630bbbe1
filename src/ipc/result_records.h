// Result records of commands whose bodies live in other subsystems, the elements of some larger
// results, the journey records, and two records kept in files ("folder-links.json").
// Written by the same rules as the event payloads (ipc/event_payloads.h): keys in the order
// below, "skipped" keys left out when absent, "null" keys written as null.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>  // records hold JSON values
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"
#include "ipc/event_payloads.h"

// `binary_status`: the program that would start, and whether the file system has it.
struct BinaryStatus {
  std::string path;
  bool found = false;
};

// `term_read`: the output a terminal still keeps from `since` on. Key order differs from
// "term-output": `exited` and `needsInput` come before `bytes`.
struct TermRead {
  std::string output;
  uint64_t offset = 0;
  std::optional<int32_t> exited;  // skipped while the process runs
  bool needs_input = false;
  std::vector<uint8_t> bytes;
  bool output_closed = false;
};

// `account_folder_in_use` (snake_case keys).
struct FolderUse {
  bool exists = false;
  bool in_use = false;
  bool has_config = false;
};

struct ResetCredits {
  uint64_t available = 0;
  std::optional<uint64_t> next_expiry;  // skipped when unknown
};

// An element of `codex_usage`: times in seconds since 1970.
struct UsageWindow {
  std::string label;
  double percent = 0;  // not finite: written as null
  uint64_t resets_at = 0;
  std::optional<ResetCredits> reset_credits;  // skipped
  std::optional<Json> usage_credits;          // skipped; the credit record of the accounts subsystem
};

// An element of `qwen_usage`.
struct QwenWindow {
  std::string label;
  double percent = 0;
  uint64_t resets_at = 0;
};

// An element of `list_commands`.
struct CommandEntry {
  std::string name;
  std::string description;
  std::string arg_hint;
  std::string source;  // "project", "user", "plugin" or "skill"
  std::string origin;
};

// An element of `list_claude_transcripts`: `modifiedAt` in milliseconds since 1970.
struct TranscriptEntry {
  std::string id;
  std::string title;
  std::string last_prompt;
  uint64_t modified_at = 0;
  uint64_t size = 0;
  std::string entrypoint;
  bool in_quelto = false;
};

// An element of `folder_links_check`.
struct FolderMove {
  std::string from;
  std::string to;
};

// An element of `browser_reload_local`.
struct ReloadOutcome {
  std::string surface;
  std::string tab_id;
  std::string url;
  std::string status;  // "reloaded", "failed" or "skipped"
  std::optional<std::string> detail;  // null when absent
};

// An element of `setups` in the result of `detect_agent_setups`.
struct AgentSetup {
  std::string kind;
  std::string binary;
  std::string folder;
  std::optional<bool> signed_in;  // null when it could not be told
  std::string account;
};

// An element of `folders` in the result of `discover_projects`.
struct FoundFolder {
  std::string path;
  std::string name;
};

// An element of `unavailable` in the result of `search_saved_history`.
struct UnavailableHistory {
  std::string session_id;
  std::string reason;
};

// An element of `models` in the result of `acp_probe`.
struct ModelOption {
  std::string value;
  std::string label;
};

// An element of `targets` in the agent door's endpoint record.
struct DoorTarget {
  std::string address;
  std::string interface;
  std::string kind;  // "lan" or "vpn"
};

void to_json(Json& j, const BinaryStatus& r);
void to_json(Json& j, const TermRead& r);
void to_json(Json& j, const FolderUse& r);
void to_json(Json& j, const ResetCredits& r);
void to_json(Json& j, const UsageWindow& r);
void to_json(Json& j, const QwenWindow& r);
void to_json(Json& j, const CommandEntry& r);
void to_json(Json& j, const TranscriptEntry& r);
void to_json(Json& j, const FolderMove& r);
void to_json(Json& j, const ReloadOutcome& r);
void to_json(Json& j, const AgentSetup& r);
void to_json(Json& j, const FoundFolder& r);
void to_json(Json& j, const UnavailableHistory& r);
void to_json(Json& j, const ModelOption& r);
void to_json(Json& j, const DoorTarget& r);

// The records of the mobile test build's journeys and previews.
namespace journey {

// Under `step`: where a running journey stands.
struct Step {
  uint32_t index = 0;
  uint32_t total = 0;
  std::string label;
};

struct PresentationCapability {
  uint32_t version = 0;
  std::string action;
  std::vector<std::string> locales;
  std::vector<double> scales;
  bool requires_permission = false;
  bool ack_after_frame = false;
};

struct Capability {
  uint32_t version = 0;
  std::string action;
  std::string source_checkpoint;
  std::vector<std::string> states;
  std::vector<std::string> keys;
  std::vector<std::string> locales;
  std::vector<std::string> profiles;
  std::vector<std::string> brightness;
  bool requires_permission = false;
  bool ack_after_frame = false;
};

// Under `capabilities`: both null when the build does not offer them.
struct JourneyCapabilities {
  std::optional<PresentationCapability> presentation;
  std::optional<Capability> content;
};

// Under `presentation`: the presentation now shown.
struct Presented {
  uint32_t version = 0;
  std::string locale;
  double scale = 0;
  std::string direction;
  bool rendered = false;
};

// Under `content`: the content preview now shown.
struct Frame {
  uint32_t version = 0;
  std::string source_checkpoint;
  std::string state_id;
  std::string locale;
  std::string profile;
  std::string brightness;
  uint64_t draft_revision = 0;
  uint64_t edit_revision = 0;
  bool original = false;
  std::string text_digest;
  bool rendered = false;
};

void to_json(Json& j, const Step& r);
void to_json(Json& j, const PresentationCapability& r);
void to_json(Json& j, const Capability& r);
void to_json(Json& j, const JourneyCapabilities& r);
void to_json(Json& j, const Presented& r);
void to_json(Json& j, const Frame& r);

// The action of a journey request, and the device platform of its binding.
enum class Action { list, status, start, step, pause, resume, stop, configure, content };
enum class Platform { ios, android };

json_read::Schema<Action> action_schema();
json_read::Schema<Platform> platform_schema();
// Reads the value under the request's key: a name, or {"name": null}.
Result<Action> read_action(const Json& value);
Result<Platform> read_platform(const Json& value);
const char* action_name(Action action);
const char* platform_name(Platform platform);

}  // namespace journey

// One linked folder of "folder-links.json": where it was last seen and its identity.
struct FolderIdentity {
  uint64_t volume = 0;  // the volume's serial number
  std::string file_id;  // the 128-bit file identifier, 32 lower-case hexadecimal digits
};

struct Link {
  std::string location;
  FolderIdentity identity;  // written as [volume, file_id]
  std::string bookmark;
  std::string reference;
};

void to_json(Json& j, const FolderIdentity& r);
void to_json(Json& j, const Link& r);

// The whole "folder-links.json": one Link per folder path, keys in ascending byte order.
using FolderLinks = std::map<std::string, Link>;
std::string folder_links_text(const FolderLinks& links);
// All four keys of every Link are required.
json_read::Schema<Link> link_schema();
Result<FolderLinks> read_folder_links(std::string_view text);
