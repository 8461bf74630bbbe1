// The payloads of the events that carry runs, protocol sessions, terminals and the skill library to
// the pages. Each record is written as one JSON object with its keys in the order below; keys
// marked "skipped" are left out when absent, keys marked "null" are written as null.
// `Json j = record;` (or `to_json(j, record)`) builds the value; json_text() gives compact text with
// invalid UTF-8 replaced, so writing never fails.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>  // records hold JSON values
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// "cli-line", "cli-err", "acp-note": one line of text for a run.
struct CliLine {
  uint64_t run_id = 0;
  std::string line;
};

// "cli-input-taken": the run's tool took the queued input `id`.
struct CliInputTaken {
  uint64_t run_id = 0;
  std::string id;
};

// "cli-done": the run is over; `killed` when it did not end by itself.
struct CliDone {
  uint64_t run_id = 0;
  bool killed = false;
};

// "acp-update": the parameters of one `session/update` notification.
struct AcpUpdate {
  uint64_t run_id = 0;
  Json json;
};

// "acp-permission": the agent asks and waits. `request_id` keeps its kind (number or text).
struct AcpPermission {
  uint64_t run_id = 0;
  Json request_id;
  std::string session_key;
  Json json;
};

// "acp-usage": token usage of a prompt; `prompt_id` skipped when absent.
struct AcpUsage {
  uint64_t run_id = 0;
  std::optional<std::string> prompt_id;
  Json json;
};

// What the front end asked of a session: each null where it asked for nothing.
struct AcpRequested {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

// "acp-session": a protocol session after it was opened, loaded or reconfigured.
struct AcpSessionInfo {
  bool measuring_context = false;
  std::string session_key;
  std::string session_id;
  Json config = Json::object();
  bool resumed = false;
  uint64_t run_id = 0;
  std::string provider_id;
  std::string kind;
  AcpRequested requested;
  bool config_pending = false;
  std::optional<std::string> config_error;  // null when absent
};

// "term-output": one chunk of a terminal's output, as text and as raw bytes.
struct TermOutput {
  std::string id;
  std::string session;
  std::string chunk;
  std::vector<uint8_t> bytes;
  bool output_closed = false;
  uint64_t offset = 0;  // output length after this chunk
  std::optional<int32_t> exited;  // skipped while the process runs
  bool needs_input = false;
};

// One skill of the installed skill library (also an element of its "index.json").
struct LibrarySkill {
  std::string name;
  std::string collection;
  std::string description;
  std::string argument_hint;
  std::vector<std::string> auto_kinds;  // key `auto`: agent kinds that may invoke it on their own
  std::string folder;
};

// "skill-library" and the result of `skill_library`.
struct SkillLibraryStatus {
  std::string state;
  std::optional<std::string> error;  // null when absent
  std::vector<LibrarySkill> skills;
};

void to_json(Json& j, const CliLine& r);
void to_json(Json& j, const CliInputTaken& r);
void to_json(Json& j, const CliDone& r);
void to_json(Json& j, const AcpUpdate& r);
void to_json(Json& j, const AcpPermission& r);
void to_json(Json& j, const AcpUsage& r);
void to_json(Json& j, const AcpRequested& r);
void to_json(Json& j, const AcpSessionInfo& r);
void to_json(Json& j, const TermOutput& r);
void to_json(Json& j, const LibrarySkill& r);
void to_json(Json& j, const SkillLibraryStatus& r);

// The JSON array of a byte list: one integer from 0 to 255 per byte.
Json byte_list_json(const std::vector<uint8_t>& bytes);

// Compact JSON text of any record above (or a list of them).
template <class T>
std::string record_text(const T& record) {
  Json j;
  to_json(j, record);
  return json_text(j);
}
template <class T>
std::string record_text(const std::vector<T>& records) {
  Json j = Json::array();
  for (const auto& r : records) {
    Json element;
    to_json(element, r);
    j.push_back(std::move(element));
  }
  return json_text(j);
}
