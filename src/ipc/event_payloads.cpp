/*
 * Turns each event record into a JSON object. Every writer first resets its target to an empty
 * object, then sets the keys one at a time; optional fields are either left out or written as
 * null, depending on the field. Nested records and byte lists go through the helpers here, so
 * AcpSessionInfo reuses the AcpRequested writer and SkillLibraryStatus reuses the LibrarySkill
 * writer.
 */
#include "ipc/event_payloads.h"

#include <nlohmann/json.hpp>

namespace {

// An empty optional becomes JSON null rather than a missing key, for fields the page always
// expects to find.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json byte_list_json(const std::vector<uint8_t>& bytes) {
  Json list = Json::array();
  // Reserves the array's storage once, so a long terminal chunk does not regrow it byte by byte;
  // each byte is pushed as a number, so the bytes 0x41 and 0xFF become [65,255].
  list.get_ref<Json::array_t&>().reserve(bytes.size());
  for (uint8_t b : bytes) list.push_back(b);
  return list;
}

void to_json(Json& j, const CliLine& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["line"] = r.line;
}

void to_json(Json& j, const CliInputTaken& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["id"] = r.id;
}

void to_json(Json& j, const CliDone& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["killed"] = r.killed;
}

void to_json(Json& j, const AcpUpdate& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["json"] = r.json;
}

void to_json(Json& j, const AcpPermission& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["request_id"] = r.request_id;
  j["session_key"] = r.session_key;
  j["json"] = r.json;
}

void to_json(Json& j, const AcpUsage& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  if (r.prompt_id) j["prompt_id"] = *r.prompt_id;
  j["json"] = r.json;
}

void to_json(Json& j, const AcpRequested& r) {
  j = Json::object();
  j["model"] = text_or_null(r.model);
  j["effort"] = text_or_null(r.effort);
}

void to_json(Json& j, const AcpSessionInfo& r) {
  j = Json::object();
  j["measuring_context"] = r.measuring_context;
  j["session_key"] = r.session_key;
  j["session_id"] = r.session_id;
  j["config"] = r.config;
  j["resumed"] = r.resumed;
  j["run_id"] = r.run_id;
  j["provider_id"] = r.provider_id;
  j["kind"] = r.kind;
  // Writes the nested object in place under "requested", so both of its keys are always present,
  // each null where nothing was asked.
  to_json(j["requested"], r.requested);
  j["config_pending"] = r.config_pending;
  j["config_error"] = text_or_null(r.config_error);
}

void to_json(Json& j, const TermOutput& r) {
  j = Json::object();
  j["id"] = r.id;
  j["session"] = r.session;
  j["chunk"] = r.chunk;
  j["bytes"] = byte_list_json(r.bytes);
  j["outputClosed"] = r.output_closed;
  j["offset"] = r.offset;
  if (r.exited) j["exited"] = *r.exited;
  j["needsInput"] = r.needs_input;
}

void to_json(Json& j, const LibrarySkill& r) {
  j = Json::object();
  j["name"] = r.name;
  j["collection"] = r.collection;
  j["description"] = r.description;
  j["argumentHint"] = r.argument_hint;
  j["auto"] = r.auto_kinds;
  j["folder"] = r.folder;
}

void to_json(Json& j, const SkillLibraryStatus& r) {
  j = Json::object();
  j["state"] = r.state;
  j["error"] = text_or_null(r.error);
  Json skills = Json::array();
  for (const auto& s : r.skills) {
    Json one;
    to_json(one, s);
    skills.push_back(std::move(one));
  }
  j["skills"] = std::move(skills);
}
