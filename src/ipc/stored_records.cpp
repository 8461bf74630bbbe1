/*
 * Describes the JSON shape of each stored or received record as a json_read schema, and offers
 * readers that turn text, a parsed value or a stream into typed records. Each schema function
 * builds its schema once in a function-local static and returns it by value. Composite schemas
 * call their part schemas and wrap them in list_of for arrays, so a reader's whole schema is put
 * together on its first call. Each field pairs a member with the JSON key it is read from and is
 * marked required, optional or defaulted. The design namespace also writes History back out under
 * the same keys and nesting.
 */
#include "ipc/stored_records.h"

#include <nlohmann/json.hpp>

namespace jr = json_read;

// The keys here are snake_case while most other records use camelCase; each string must match the
// stored spelling exactly, whatever the member is called, so renaming a member changes nothing on
// disk but changing a string does.
json_read::Schema<Resume> resume_schema() {
  // A function-local static is built on the first call, so a schema used inside another schema's
  // initializer, as resume_schema is by stale_group_schema, is ready when it is needed, whatever
  // the order of files.
  static const auto schema = jr::record<Resume>("Resume", {
                                                              jr::required<&Resume::project_id>("project_id"),
                                                              jr::required<&Resume::cwd>("cwd"),
                                                              jr::required<&Resume::command>("command"),
                                                              jr::required<&Resume::preview_url>("preview_url"),
                                                              jr::defaulted<&Resume::url>("url"),
                                                          });
  // Returns a copy of the cached schema; the static itself is built only once.
  return schema;
}

json_read::Schema<StaleGroup> stale_group_schema() {
  // The nested resume field reuses resume_schema, so a change to Resume's keys also changes what a
  // StaleGroup accepts.
  static const auto schema = jr::record<StaleGroup>("StaleGroup", {
                                                                      jr::required<&StaleGroup::pgid>("pgid"),
                                                                      jr::required<&StaleGroup::command>("command"),
                                                                      jr::defaulted<&StaleGroup::resume>("resume", resume_schema()),
                                                                  });
  return schema;
}

json_read::Schema<CardRepair> card_repair_schema() {
  // refuse_unknown is set here and on Change; the other records in this file are built without it.
  static const auto schema = jr::record<CardRepair>(
      "CardRepair",
      {
          jr::required<&CardRepair::id>("id"),
          jr::required<&CardRepair::expected_failure>("expectedFailure"),
          jr::required<&CardRepair::handed_to>("handedTo"),
          jr::required<&CardRepair::done_at>("doneAt"),
      },
      {.refuse_unknown = true});
  return schema;
}

namespace design {

// Writes exactly the three keys that change_schema reads, so a Change written here matches its
// schema even with refuse_unknown set there.
void to_json(Json& j, const Change& r) {
  j = Json::object();
  j["binding"] = r.binding;
  j["before"] = r.before;
  j["value"] = r.value;
}

namespace {
// Turns the steps into an array of arrays, one inner array of Change objects per step; an empty
// step becomes [] and keeps its place in the order.
Json steps_json(const std::vector<std::vector<Change>>& steps) {
  Json list = Json::array();
  for (const auto& step : steps) {
    Json changes = Json::array();
    for (const auto& change : step) {
      Json one;
      to_json(one, change);
      changes.push_back(std::move(one));
    }
    list.push_back(std::move(changes));
  }
  return list;
}
}  // namespace

// Writes past and future under the same keys and the same nesting that history_schema describes,
// so what is written here has the shape read_history expects.
void to_json(Json& j, const History& r) {
  j = Json::object();
  j["past"] = steps_json(r.past);
  j["future"] = steps_json(r.future);
}

json_read::Schema<Change> change_schema() {
  static const auto schema = jr::record<Change>("Change",
                                                {
                                                    jr::required<&Change::binding>("binding"),
                                                    jr::required<&Change::before>("before"),
                                                    jr::required<&Change::value>("value"),
                                                },
                                                {.refuse_unknown = true});
  return schema;
}

json_read::Schema<History> history_schema() {
  // A list of lists, matching a vector of steps that each hold a vector of Change; the one schema
  // serves both past and future.
  static const auto steps = jr::list_of(jr::list_of(change_schema()));
  static const auto schema = jr::record<History>("History", {
                                                                jr::required<&History::past>("past", steps),
                                                                jr::required<&History::future>("future", steps),
                                                            });
  return schema;
}

// The Result carries either the History or the error from parsing or from the schema.
Result<History> read_history(std::string_view text) { return jr::read_text(text, history_schema()); }

}  // namespace design

// No field of SkillSpec is marked required; the JSON key auto fills the member auto_kinds.
json_read::Schema<SkillSpec> skill_spec_schema() {
  static const auto schema = jr::record<SkillSpec>("SkillSpec", {
                                                                    jr::optional<&SkillSpec::from>("from"),
                                                                    jr::optional<&SkillSpec::wrapper>("wrapper"),
                                                                    jr::optional<&SkillSpec::name>("name"),
                                                                    jr::defaulted<&SkillSpec::auto_kinds>("auto"),
                                                                    jr::defaulted<&SkillSpec::targets>("targets"),
                                                                });
  return schema;
}

json_read::Schema<Collection> collection_schema() {
  // The skills list schema is built once beside the record and passed as the schema of the skills
  // key.
  static const auto skills = jr::list_of(skill_spec_schema());
  static const auto schema =
      jr::record<Collection>("Collection", {
                                               jr::required<&Collection::id>("id"),
                                               jr::required<&Collection::label>("label"),
                                               jr::optional<&Collection::repo>("repo"),
                                               jr::optional<&Collection::commit>("commit"),
                                               jr::defaulted<&Collection::fetch>("fetch"),
                                               jr::optional<&Collection::license>("license"),
                                               jr::defaulted<&Collection::content>("content"),
                                               jr::optional<&Collection::claude_agents>("claudeAgents"),
                                               jr::required<&Collection::skills>("skills", skills),
                                           });
  return schema;
}

json_read::Schema<Manifest> manifest_schema() {
  // A manifest is an object whose single key, collections, holds the list of Collection records.
  static const auto collections = jr::list_of(collection_schema());
  static const auto schema =
      jr::record<Manifest>("Manifest", {jr::required<&Manifest::collections>("collections", collections)});
  return schema;
}

// Unlike SkillSpec, every field here is marked required, and the key auto again fills auto_kinds.
json_read::Schema<LibrarySkill> library_skill_schema() {
  static const auto schema =
      jr::record<LibrarySkill>("LibrarySkill", {
                                                   jr::required<&LibrarySkill::name>("name"),
                                                   jr::required<&LibrarySkill::collection>("collection"),
                                                   jr::required<&LibrarySkill::description>("description"),
                                                   jr::required<&LibrarySkill::argument_hint>("argumentHint"),
                                                   jr::required<&LibrarySkill::auto_kinds>("auto"),
                                                   jr::required<&LibrarySkill::folder>("folder"),
                                               });
  return schema;
}

namespace saved_history {

// Only kind is required; text is marked optional.
json_read::Schema<Block> block_schema() {
  static const auto schema = jr::record<Block>("Block", {
                                                            jr::required<&Block::kind>("kind"),
                                                            jr::optional<&Block::text>("text"),
                                                        });
  return schema;
}

// blocks is the one field here with its own nested schema; the keys branchRoot and the rest map to
// the members named beside them.
json_read::Schema<Message> message_schema() {
  static const auto blocks = jr::list_of(block_schema());
  static const auto schema = jr::record<Message>("Message", {
                                                                jr::required<&Message::id>("id"),
                                                                jr::required<&Message::role>("role"),
                                                                jr::required<&Message::ts>("ts"),
                                                                jr::defaulted<&Message::synthetic>("synthetic"),
                                                                jr::optional<&Message::branch_root>("branchRoot"),
                                                                jr::defaulted<&Message::steered>("steered"),
                                                                jr::defaulted<&Message::blocks>("blocks", blocks),
                                                            });
  return schema;
}

// A different History from design::History: this one holds only msgs, read as a list of Message
// records.
json_read::Schema<History> history_schema() {
  static const auto msgs = jr::list_of(message_schema());
  static const auto schema = jr::record<History>("History", {jr::defaulted<&History::msgs>("msgs", msgs)});
  return schema;
}

Result<History> read_history(std::string_view text) { return jr::read_text(text, history_schema()); }
// Same schema as the text reader, but the JSON is read from the stream.
Result<History> read_history(std::istream& in) { return jr::read_stream(in, history_schema()); }

}  // namespace saved_history

namespace {

// Kept in an unnamed namespace, so only project_update_schema in this file can use it.
json_read::Schema<ProjectUpdateAction> project_update_action_schema() {
  static const auto schema =
      jr::record<ProjectUpdateAction>("ProjectUpdateAction", {
                                                                 jr::defaulted<&ProjectUpdateAction::title>("title"),
                                                                 jr::defaulted<&ProjectUpdateAction::detail>("detail"),
                                                                 jr::defaulted<&ProjectUpdateAction::due>("due"),
                                                             });
  return schema;
}

// All seven fields are marked defaulted.
json_read::Schema<ProjectUpdateEvidence> project_update_evidence_schema() {
  using E = ProjectUpdateEvidence;
  static const auto schema = jr::record<E>("ProjectUpdateEvidence", {
                                                                        jr::defaulted<&E::id>("id"),
                                                                        jr::defaulted<&E::source>("source"),
                                                                        jr::defaulted<&E::title>("title"),
                                                                        jr::defaulted<&E::detail>("detail"),
                                                                        jr::defaulted<&E::timestamp>("timestamp"),
                                                                        jr::defaulted<&E::url>("url"),
                                                                        jr::defaulted<&E::contextual>("contextual"),
                                                                    });
  return schema;
}

}  // namespace

// All eleven fields are marked defaulted; actions and evidence use list schemas built once beside
// this one.
json_read::Schema<ProjectUpdate> project_update_schema() {
  using U = ProjectUpdate;
  static const auto actions = jr::list_of(project_update_action_schema());
  static const auto evidence = jr::list_of(project_update_evidence_schema());
  static const auto schema = jr::record<U>("ProjectUpdate", {
                                                                jr::defaulted<&U::merge_ids>("mergeIds"),
                                                                jr::defaulted<&U::id>("id"),
                                                                jr::defaulted<&U::kind>("kind"),
                                                                jr::defaulted<&U::source>("source"),
                                                                jr::defaulted<&U::title>("title"),
                                                                jr::defaulted<&U::summary>("summary"),
                                                                jr::defaulted<&U::description>("description"),
                                                                jr::defaulted<&U::actions>("actions", actions),
                                                                jr::defaulted<&U::evidence>("evidence", evidence),
                                                                jr::defaulted<&U::timestamp>("timestamp"),
                                                                jr::defaulted<&U::url>("url"),
                                                            });
  return schema;
}

// The reply object holds usage and the updates list, both marked defaulted.
json_read::Schema<ProjectUpdatesReply> project_updates_reply_schema() {
  using R = ProjectUpdatesReply;
  static const auto updates = jr::list_of(project_update_schema());
  static const auto schema = jr::record<R>("ProjectUpdatesReply", {
                                                                      jr::defaulted<&R::usage>("usage"),
                                                                      jr::defaulted<&R::updates>("updates", updates),
                                                                  });
  return schema;
}

// ask_id and action are required; reply and images are defaulted.
json_read::Schema<PhoneAnswer> phone_answer_schema() {
  static const auto schema = jr::record<PhoneAnswer>("PhoneAnswer", {
                                                                        jr::required<&PhoneAnswer::ask_id>("ask_id"),
                                                                        jr::required<&PhoneAnswer::action>("action"),
                                                                        jr::defaulted<&PhoneAnswer::reply>("reply"),
                                                                        jr::defaulted<&PhoneAnswer::images>("images"),
                                                                    });
  return schema;
}

// id, title, state and since are required; the other four fields are defaulted, and the keys are
// snake_case like Resume's.
json_read::Schema<AwayJob> away_job_schema() {
  static const auto schema = jr::record<AwayJob>("AwayJob", {
                                                                jr::required<&AwayJob::id>("id"),
                                                                jr::required<&AwayJob::title>("title"),
                                                                jr::required<&AwayJob::state>("state"),
                                                                jr::defaulted<&AwayJob::text>("text"),
                                                                jr::defaulted<&AwayJob::written_at>("written_at"),
                                                                jr::required<&AwayJob::since>("since"),
                                                                jr::defaulted<&AwayJob::project_id>("project_id"),
                                                                jr::defaulted<&AwayJob::branch>("branch"),
                                                            });
  return schema;
}

// Read as the elements of the lines list that read_away_lines unwraps.
json_read::Schema<AwayLine> away_line_schema() {
  static const auto schema = jr::record<AwayLine>("AwayLine", {
                                                                  jr::required<&AwayLine::text>("text"),
                                                                  jr::required<&AwayLine::kind>("kind"),
                                                                  jr::defaulted<&AwayLine::written_at>("written_at"),
                                                              });
  return schema;
}

namespace {

// The single-key replies of the relay: {"jobs": [...]} and {"lines": [...]}.
struct JobsEnvelope {
  std::vector<AwayJob> jobs;
};
struct LinesEnvelope {
  std::vector<AwayLine> lines;
};

}  // namespace

Result<std::vector<Resume>> read_resumes(std::string_view text) {
  // The text must be a top-level JSON array of Resume objects; this list schema, like those below,
  // is built once on the first call.
  static const auto schema = jr::list_of(resume_schema());
  return jr::read_text(text, schema);
}

Result<std::vector<StaleGroup>> read_stale_groups(std::string_view text) {
  static const auto schema = jr::list_of(stale_group_schema());
  return jr::read_text(text, schema);
}

// Each element is read with card_repair_schema, the one list reader here whose record is built
// with refuse_unknown.
Result<std::vector<CardRepair>> read_card_repairs(std::string_view text) {
  static const auto schema = jr::list_of(card_repair_schema());
  return jr::read_text(text, schema);
}

Result<Manifest> read_manifest(std::string_view text) { return jr::read_text(text, manifest_schema()); }

// The index is a top-level array of LibrarySkill objects.
Result<std::vector<LibrarySkill>> read_skill_index(std::string_view text) {
  static const auto schema = jr::list_of(library_skill_schema());
  return jr::read_text(text, schema);
}

// Two entry points over one schema: text that still needs parsing, and a JSON value already
// parsed.
Result<ProjectUpdatesReply> read_project_updates(std::string_view text) {
  return jr::read_text(text, project_updates_reply_schema());
}
Result<ProjectUpdatesReply> read_project_updates(const Json& reply) {
  return jr::read_value(reply, project_updates_reply_schema());
}

// Example: {"jobs": []} reads as an empty vector. The jobs list sits under the envelope's one key;
// after a successful read the vector is moved out of the envelope and the wrapper dropped.
Result<std::vector<AwayJob>> read_away_jobs(std::string_view body) {
  static const auto jobs = jr::list_of(away_job_schema());
  static const auto schema = jr::record<JobsEnvelope>("Envelope", {jr::required<&JobsEnvelope::jobs>("jobs", jobs)});
  Result<JobsEnvelope> read = jr::read_text(body, schema);
  // Moving from the result hands its error on without a copy.
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->jobs);
}

// Same steps as read_away_jobs, with lines as the envelope's key.
Result<std::vector<AwayLine>> read_away_lines(std::string_view body) {
  static const auto lines = jr::list_of(away_line_schema());
  static const auto schema =
      jr::record<LinesEnvelope>("Envelope", {jr::required<&LinesEnvelope::lines>("lines", lines)});
  Result<LinesEnvelope> read = jr::read_text(body, schema);
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->lines);
}
