// Readers of the records the workbench keeps in files or receives as structured replies: dev-server
// groups and resumes, review card repairs, the native-design undo history, the skill catalog and
// index, saved conversations, project update replies and phone relay replies. The readers are
// pure: they take the text (or a parsed value, or a byte stream) and give the records or the
// reader's error text; opening the file and deciding what an error means is the caller's.
// Reading rules and error texts: core/json_read.h. The schemas are offered too, for records that
// nest these (and for command arguments, through json_read::check).
#pragma once
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>  // records hold JSON values
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"
#include "ipc/event_payloads.h"

// Dev servers ("dev-server-resume.json", and the `resume` of a stale group).
struct Resume {
  std::string project_id;
  std::string cwd;
  std::string command;
  std::string preview_url;
  std::optional<std::string> url;
};

// "dev-server-groups.json": a process group an earlier run may have left behind.
struct StaleGroup {
  int32_t pgid = 0;
  std::string command;
  std::optional<Resume> resume;
};

// "cards-repair.json" in a review folder. Unknown keys are refused.
struct CardRepair {
  std::string id;
  std::string expected_failure;
  std::string handed_to;
  uint64_t done_at = 0;
};

// The native-design undo history: one edit of a design value, and the history of undo steps.
namespace design {

struct Change {  // unknown keys are refused
  std::string binding;
  Json before;
  Json value;
};

struct History {
  std::vector<std::vector<Change>> past;
  std::vector<std::vector<Change>> future;
};

void to_json(Json& j, const Change& r);
void to_json(Json& j, const History& r);  // compact, all three keys of every change

json_read::Schema<Change> change_schema();
json_read::Schema<History> history_schema();
Result<History> read_history(std::string_view text);

}  // namespace design

// The skill library's built-in catalog.
struct SkillSpec {
  std::optional<std::string> from;
  std::optional<std::string> wrapper;
  std::optional<std::string> name;
  std::vector<std::string> auto_kinds;  // key `auto`
  std::vector<std::string> targets;
};

struct Collection {
  std::string id;
  std::string label;
  std::optional<std::string> repo;
  std::optional<std::string> commit;
  std::vector<std::string> fetch;
  std::optional<std::string> license;
  std::vector<std::string> content;
  std::optional<std::string> claude_agents;
  std::vector<SkillSpec> skills;
};

struct Manifest {
  std::vector<Collection> collections;
};

// Saved conversations: the messages of one conversation file.
namespace saved_history {

struct Block {
  std::string kind;
  std::optional<std::string> text;
};

struct Message {
  std::string id;
  std::string role;
  double ts = 0;
  bool synthetic = false;
  std::optional<std::string> branch_root;
  bool steered = false;
  std::vector<Block> blocks;
};

struct History {
  std::vector<Message> msgs;
};

json_read::Schema<Block> block_schema();
json_read::Schema<Message> message_schema();
json_read::Schema<History> history_schema();
Result<History> read_history(std::string_view text);
// Reads the file's bytes in buffered chunks rather than as one loaded text.
Result<History> read_history(std::istream& in);

}  // namespace saved_history

// The structured reply of a project update scan. Every key has a default.
struct ProjectUpdateAction {
  std::string title;
  std::string detail;
  std::string due;
};

struct ProjectUpdateEvidence {
  std::string id;
  std::string source;
  std::string title;
  std::string detail;
  std::string timestamp;
  std::string url;
  bool contextual = false;
};

struct ProjectUpdate {
  std::vector<std::string> merge_ids;
  std::string id;
  std::string kind;
  std::string source;
  std::string title;
  std::string summary;
  std::string description;
  std::vector<ProjectUpdateAction> actions;
  std::vector<ProjectUpdateEvidence> evidence;
  std::string timestamp;
  std::string url;
};

struct ProjectUpdatesReply {
  std::optional<Json> usage;  // kept as the agent tool gave it
  std::vector<ProjectUpdate> updates;
};

// Phone relay replies.
struct PhoneAnswer {
  std::string ask_id;
  std::string action;
  std::string reply;
  std::vector<std::string> images;
};

struct AwayJob {
  std::string id;
  std::string title;
  std::string state;
  std::string text;
  std::optional<std::string> written_at;
  std::string since;
  std::string project_id;
  std::string branch;
};

struct AwayLine {
  std::string text;
  std::string kind;
  std::optional<std::string> written_at;
};

json_read::Schema<Resume> resume_schema();
json_read::Schema<StaleGroup> stale_group_schema();
json_read::Schema<CardRepair> card_repair_schema();
json_read::Schema<SkillSpec> skill_spec_schema();
json_read::Schema<Collection> collection_schema();
json_read::Schema<Manifest> manifest_schema();
json_read::Schema<LibrarySkill> library_skill_schema();
json_read::Schema<ProjectUpdate> project_update_schema();
json_read::Schema<ProjectUpdatesReply> project_updates_reply_schema();
json_read::Schema<PhoneAnswer> phone_answer_schema();
json_read::Schema<AwayJob> away_job_schema();
json_read::Schema<AwayLine> away_line_schema();

// Whole texts.
Result<std::vector<Resume>> read_resumes(std::string_view text);           // "dev-server-resume.json"
Result<std::vector<StaleGroup>> read_stale_groups(std::string_view text);  // "dev-server-groups.json"
Result<std::vector<CardRepair>> read_card_repairs(std::string_view text);  // "cards-repair.json"
Result<Manifest> read_manifest(std::string_view text);
Result<std::vector<LibrarySkill>> read_skill_index(std::string_view text);  // the library's "index.json"
Result<ProjectUpdatesReply> read_project_updates(std::string_view text);
Result<ProjectUpdatesReply> read_project_updates(const Json& reply);
// The `jobs` of the reply to `phone_jobs` and the `lines` of the reply to `phone_job_lines`.
Result<std::vector<AwayJob>> read_away_jobs(std::string_view body);
Result<std::vector<AwayLine>> read_away_lines(std::string_view body);
