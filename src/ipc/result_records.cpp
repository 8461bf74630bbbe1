/*
 * Writes the result records of many commands as JSON objects, and reads two of them back through
 * json_read schemas. The writers share one pattern: reset the target to an object, set the keys in
 * order, either leave out each optional field or write it as null as that field requires, and hand
 * nested records to their own writers. The journey enums are read through cached variant schemas
 * and named by indexing arrays by enum position. The folder links file is written as one object
 * keyed by folder path and read back with a map schema built on link_schema.
 */
#include "ipc/result_records.h"

#include <nlohmann/json.hpp>

namespace {

// Local to this file: an empty optional becomes null, so the key is always present.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

void to_json(Json& j, const BinaryStatus& r) {
  j = Json::object();
  j["path"] = r.path;
  j["found"] = r.found;
}

void to_json(Json& j, const TermRead& r) {
  j = Json::object();
  j["output"] = r.output;
  j["offset"] = r.offset;
  if (r.exited) j["exited"] = *r.exited;
  j["needsInput"] = r.needs_input;
  // Reuses byte_list_json from the event payloads, so the bytes arrive as integers 0..255, one per
  // byte.
  j["bytes"] = byte_list_json(r.bytes);
  j["outputClosed"] = r.output_closed;
}

void to_json(Json& j, const FolderUse& r) {
  j = Json::object();
  j["exists"] = r.exists;
  j["in_use"] = r.in_use;
  j["has_config"] = r.has_config;
}

void to_json(Json& j, const ResetCredits& r) {
  j = Json::object();
  j["available"] = r.available;
  if (r.next_expiry) j["nextExpiry"] = *r.next_expiry;
}

void to_json(Json& j, const UsageWindow& r) {
  j = Json::object();
  j["label"] = r.label;
  j["percent"] = r.percent;
  j["resetsAt"] = r.resets_at;
  // Both credit fields are left out entirely when empty; resetCredits nests its own object, in
  // which nextExpiry may in turn be missing.
  if (r.reset_credits) to_json(j["resetCredits"], *r.reset_credits);
  if (r.usage_credits) j["usageCredits"] = *r.usage_credits;
}

void to_json(Json& j, const QwenWindow& r) {
  j = Json::object();
  j["label"] = r.label;
  j["percent"] = r.percent;
  j["resetsAt"] = r.resets_at;
}

void to_json(Json& j, const CommandEntry& r) {
  j = Json::object();
  j["name"] = r.name;
  j["description"] = r.description;
  j["argHint"] = r.arg_hint;
  j["source"] = r.source;
  j["origin"] = r.origin;
}

void to_json(Json& j, const TranscriptEntry& r) {
  j = Json::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["lastPrompt"] = r.last_prompt;
  j["modifiedAt"] = r.modified_at;
  j["size"] = r.size;
  j["entrypoint"] = r.entrypoint;
  j["inQuelto"] = r.in_quelto;
}

void to_json(Json& j, const FolderMove& r) {
  j = Json::object();
  j["from"] = r.from;
  j["to"] = r.to;
}

void to_json(Json& j, const ReloadOutcome& r) {
  j = Json::object();
  j["surface"] = r.surface;
  j["tabId"] = r.tab_id;
  j["url"] = r.url;
  j["status"] = r.status;
  j["detail"] = text_or_null(r.detail);
}

void to_json(Json& j, const AgentSetup& r) {
  j = Json::object();
  j["kind"] = r.kind;
  j["binary"] = r.binary;
  j["folder"] = r.folder;
  // Written as true, false or null, so the key is always present and an unknown state stays
  // distinct from false.
  j["signedIn"] = r.signed_in ? Json(*r.signed_in) : Json(nullptr);
  j["account"] = r.account;
}

void to_json(Json& j, const FoundFolder& r) {
  j = Json::object();
  j["path"] = r.path;
  j["name"] = r.name;
}

void to_json(Json& j, const UnavailableHistory& r) {
  j = Json::object();
  j["sessionId"] = r.session_id;
  j["reason"] = r.reason;
}

void to_json(Json& j, const ModelOption& r) {
  j = Json::object();
  j["value"] = r.value;
  j["label"] = r.label;
}

void to_json(Json& j, const DoorTarget& r) {
  j = Json::object();
  j["address"] = r.address;
  j["interface"] = r.interface;
  j["kind"] = r.kind;
}

namespace journey {

void to_json(Json& j, const Step& r) {
  j = Json::object();
  j["index"] = r.index;
  j["total"] = r.total;
  j["label"] = r.label;
}

void to_json(Json& j, const PresentationCapability& r) {
  j = Json::object();
  j["version"] = r.version;
  j["action"] = r.action;
  j["locales"] = r.locales;
  j["scales"] = r.scales;
  j["requiresPermission"] = r.requires_permission;
  j["ackAfterFrame"] = r.ack_after_frame;
}

void to_json(Json& j, const Capability& r) {
  j = Json::object();
  j["version"] = r.version;
  j["action"] = r.action;
  j["sourceCheckpoint"] = r.source_checkpoint;
  j["states"] = r.states;
  j["keys"] = r.keys;
  j["locales"] = r.locales;
  j["profiles"] = r.profiles;
  j["brightness"] = r.brightness;
  j["requiresPermission"] = r.requires_permission;
  j["ackAfterFrame"] = r.ack_after_frame;
}

void to_json(Json& j, const JourneyCapabilities& r) {
  j = Json::object();
  // Each capability key is always present: a nested object when offered, otherwise null, never
  // left out.
  if (r.presentation) to_json(j["presentation"], *r.presentation);
  else j["presentation"] = nullptr;
  if (r.content) to_json(j["content"], *r.content);
  else j["content"] = nullptr;
}

void to_json(Json& j, const Presented& r) {
  j = Json::object();
  j["version"] = r.version;
  j["locale"] = r.locale;
  j["scale"] = r.scale;
  j["direction"] = r.direction;
  j["rendered"] = r.rendered;
}

void to_json(Json& j, const Frame& r) {
  j = Json::object();
  j["version"] = r.version;
  j["sourceCheckpoint"] = r.source_checkpoint;
  j["stateId"] = r.state_id;
  j["locale"] = r.locale;
  j["profile"] = r.profile;
  j["brightness"] = r.brightness;
  j["draftRevision"] = r.draft_revision;
  j["editRevision"] = r.edit_revision;
  j["original"] = r.original;
  j["textDigest"] = r.text_digest;
  j["rendered"] = r.rendered;
}

namespace {
// action_name and platform_name index these arrays by the enum's underlying value, so their order
// must match the enum declarations exactly: Action::step is 3 and gives "step".
constexpr const char* kActionNames[] = {"list", "status", "start", "step", "pause",
                                        "resume", "stop", "configure", "content"};
constexpr const char* kPlatformNames[] = {"ios", "android"};
}  // namespace

json_read::Schema<Action> action_schema() {
  // Built on the first call only; later calls return the same stored schema.
  static const auto schema = json_read::variants<Action>(
      "Action", {"list", "status", "start", "step", "pause", "resume", "stop", "configure", "content"});
  return schema;
}

json_read::Schema<Platform> platform_schema() {
  static const auto schema = json_read::variants<Platform>("Platform", {"ios", "android"});
  return schema;
}

Result<Action> read_action(const Json& value) { return json_read::read_value(value, action_schema()); }
Result<Platform> read_platform(const Json& value) { return json_read::read_value(value, platform_schema()); }
const char* action_name(Action action) { return kActionNames[static_cast<size_t>(action)]; }
const char* platform_name(Platform platform) { return kPlatformNames[static_cast<size_t>(platform)]; }

}  // namespace journey

// The identity is written as a two-element array with the volume first, so volume 42 gives [42,
// file_id].
void to_json(Json& j, const FolderIdentity& r) { j = Json::array({r.volume, r.file_id}); }

void to_json(Json& j, const Link& r) {
  j = Json::object();
  j["location"] = r.location;
  to_json(j["identity"], r.identity);
  j["bookmark"] = r.bookmark;
  j["reference"] = r.reference;
}

std::string folder_links_text(const FolderLinks& links) {
  Json j = Json::object();
  // j[path] creates the key and the Link writer fills it in; std::map iterates paths in ascending
  // order, so the same links always produce the same text.
  for (const auto& [path, link] : links) to_json(j[path], link);
  return json_text(j);
}

json_read::Schema<Link> link_schema() {
  namespace jr = json_read;
  // The identity is read by position as [volume, file_id], the same shape the FolderIdentity
  // writer produces.
  static const auto identity = jr::tuple<FolderIdentity>({
      jr::required<&FolderIdentity::volume>("volume"),
      jr::required<&FolderIdentity::file_id>("file_id"),
  });
  static const auto schema = jr::record<Link>("Link", {
                                                          jr::required<&Link::location>("location"),
                                                          jr::required<&Link::identity>("identity", identity),
                                                          jr::required<&Link::bookmark>("bookmark"),
                                                          jr::required<&Link::reference>("reference"),
                                                      });
  return schema;
}

Result<FolderLinks> read_folder_links(std::string_view text) {
  // Each key of the file's top-level object is a folder path, and each value is read with
  // link_schema; read_text parses the text and applies the schema in one step, returning any
  // failure as the Result.
  static const auto schema = json_read::map_of(link_schema());
  return json_read::read_text(text, schema);
}
