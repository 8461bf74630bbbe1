/*
 * Pins the exact JSON text of event payloads, command results and stored records, and the exact
 * error sentences their readers give. Writer cases pair a lambda that builds one value and writes
 * it with the whole expected text, which fixes key order, skipped and null keys, and escaping.
 * Reader cases wrap each reader with digest, which turns a value read into a short summary or
 * passes the error through, so success and failure compare as one string. Round-trip cases write
 * files to a temporary folder and read them back, including a long conversation read from a
 * stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc/event_payloads.h"
#include "ipc/result_records.h"
#include "ipc/stored_records.h"
#include "testing/testing.h"

namespace {

// what labels the case for SCOPED_TRACE. write runs only inside the test loop, so each value is
// built when it is compared.
struct WriteCase {
  std::string what;
  std::function<std::string()> write;
  std::string text;
};

TEST(Records, EventPayloadsAreWrittenInKeyOrderWithSkippedAndNullKeys) {
  // Only the quote, backslash and control characters are escaped. Non-ASCII text and the byte 0x7f
  // pass through, and each invalid byte is replaced instead of throwing. The largest 64-bit run id
  // is written in full, and an absent prompt_id leaves its key out.
  const WriteCase cases[] = {
      {"escapes only quote, backslash and controls",
       [] { return record_text(CliLine{7, "a\"b\\c\td é\x7f"}); },
       "{\"run_id\":7,\"line\":\"a\\\"b\\\\c\\td é\x7f\"}"},
      {"largest run number in full",
       [] { return record_text(CliLine{std::numeric_limits<uint64_t>::max(), ""}); },
       R"({"run_id":18446744073709551615,"line":""})"},
      {"invalid UTF-8 is replaced, never thrown",
       [] { return record_text(CliLine{1, "ok\xff\xfe"}); },
       "{\"run_id\":1,\"line\":\"ok\xef\xbf\xbd\xef\xbf\xbd\"}"},
      {"input taken", [] { return record_text(CliInputTaken{3, "in-1"}); }, R"({"run_id":3,"id":"in-1"})"},
      {"done", [] { return record_text(CliDone{3, true}); }, R"({"run_id":3,"killed":true})"},
      {"update embeds its value",
       [] { return record_text(AcpUpdate{4, Json::parse(R"({"sessionUpdate":"x","n":[1]})")}); },
       R"({"run_id":4,"json":{"sessionUpdate":"x","n":[1]}})"},
      {"permission keeps a numeric request id",
       [] { return record_text(AcpPermission{4, Json(7), "k", Json::object()}); },
       R"({"run_id":4,"request_id":7,"session_key":"k","json":{}})"},
      {"permission keeps a text request id",
       [] { return record_text(AcpPermission{4, Json("7"), "k", Json::object()}); },
       R"({"run_id":4,"request_id":"7","session_key":"k","json":{}})"},
      {"usage without a prompt id has no such key",
       [] { return record_text(AcpUsage{5, std::nullopt, Json::parse(R"({"in":1})")}); },
       R"({"run_id":5,"json":{"in":1}})"},
      {"usage with a prompt id",
       [] { return record_text(AcpUsage{5, "p1", Json::parse(R"({"in":1})")}); },
       R"({"run_id":5,"prompt_id":"p1","json":{"in":1}})"},
      {"session info writes a missing error as null",
       [] {
         // Only the fields set here differ from their defaults. The expected text shows the
         // defaults as false, empty text or null, and an absent config_error is written as null,
         // not skipped.
         AcpSessionInfo s;
         s.session_key = "k";
         s.session_id = "sid";
         s.config = Json::parse(R"({"mode":"a"})");
         s.run_id = 9;
         s.kind = "claude";
         s.requested.model = "m";
         return record_text(s);
       },
       R"({"measuring_context":false,"session_key":"k","session_id":"sid","config":{"mode":"a"},"resumed":false,)"
       R"("run_id":9,"provider_id":"","kind":"claude","requested":{"model":"m","effort":null},)"
       R"("config_pending":false,"config_error":null})"},
      {"terminal chunk of a running process: bytes as integers, no exit code",
       [] { return record_text(TermOutput{"t1", "s", "\x1b[", {0x1b, 0x5b}, false, 2, std::nullopt, false}); },
       R"({"id":"t1","session":"s","chunk":"\u001b[","bytes":[27,91],"outputClosed":false,"offset":2,"needsInput":false})"},
      {"terminal chunk of an ended process",
       [] { return record_text(TermOutput{"t1", "s", "", {}, true, 10, -1, true}); },
       R"({"id":"t1","session":"s","chunk":"","bytes":[],"outputClosed":true,"offset":10,"exited":-1,"needsInput":true})"},
      {"skill without hint or kinds",
       [] { return record_text(LibrarySkill{"n", "c", "d", "", {}, "/f"}); },
       R"({"name":"n","collection":"c","description":"d","argumentHint":"","auto":[],"folder":"/f"})"},
      {"skill library status",
       [] { return record_text(SkillLibraryStatus{"ready", std::nullopt, {LibrarySkill{"n", "c", "d", "h", {"claude"}, "/f"}}}); },
       R"({"state":"ready","error":null,"skills":[{"name":"n","collection":"c","description":"d","argumentHint":"h","auto":["claude"],"folder":"/f"}]})"},
  };
  // SCOPED_TRACE tags any failure inside the loop body with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.write(), c.text);
  }
}

TEST(Records, CommandResultsAreWrittenInKeyOrderWithSkippedAndNullKeys) {
  // TermRead puts needsInput before bytes, unlike TermOutput, and skips exited while the process
  // runs. A percent that is not finite becomes null, and an empty vector writes as "[]".
  const WriteCase cases[] = {
      {"binary status", [] { return record_text(BinaryStatus{"claude", false}); }, R"({"path":"claude","found":false})"},
      {"term read of a running terminal: exited skipped, needsInput before bytes",
       [] { return record_text(TermRead{"", 12, std::nullopt, false, {}, false}); },
       R"({"output":"","offset":12,"needsInput":false,"bytes":[],"outputClosed":false})"},
      {"term read after exit code 0",
       [] { return record_text(TermRead{"ok", 2, 0, false, {'o', 'k'}, true}); },
       R"({"output":"ok","offset":2,"exited":0,"needsInput":false,"bytes":[111,107],"outputClosed":true})"},
      {"folder use, snake_case", [] { return record_text(FolderUse{true, false, false}); },
       R"({"exists":true,"in_use":false,"has_config":false})"},
      {"usage window without free resets",
       [] { return record_text(UsageWindow{"Codex 5h", 12.5, 1, std::nullopt, std::nullopt}); },
       R"({"label":"Codex 5h","percent":12.5,"resetsAt":1})"},
      {"usage window with resets of unknown expiry and a credit record",
       [] {
         // ResetCredits with no expiry writes only available, and the usageCredits JSON is
         // embedded as given.
         return record_text(UsageWindow{"Codex weekly", 0.1, 2, ResetCredits{3, std::nullopt}, Json::parse(R"({"balance":4})")});
       },
       R"({"label":"Codex weekly","percent":0.1,"resetsAt":2,"resetCredits":{"available":3},"usageCredits":{"balance":4}})"},
      {"a percent that is not finite is null",
       [] { return record_text(QwenWindow{"Qwen 5h", std::nan(""), 0}); },
       R"({"label":"Qwen 5h","percent":null,"resetsAt":0})"},
      {"command entry", [] { return record_text(CommandEntry{"review", "", "[file]", "skill", "User"}); },
       R"({"name":"review","description":"","argHint":"[file]","source":"skill","origin":"User"})"},
      {"transcript entry in milliseconds",
       [] { return record_text(TranscriptEntry{"id", "t", "p", 1000, 5, "cli", true}); },
       R"({"id":"id","title":"t","lastPrompt":"p","modifiedAt":1000,"size":5,"entrypoint":"cli","inQuelto":true})"},
      {"list of folder moves",
       [] { return record_text(std::vector<FolderMove>{{"/a", "/b"}, {"/c", "/d"}}); },
       R"([{"from":"/a","to":"/b"},{"from":"/c","to":"/d"}])"},
      {"empty list", [] { return record_text(std::vector<FolderMove>{}); }, "[]"},
      {"reload that succeeded has a null detail",
       [] { return record_text(ReloadOutcome{"browser", "t1", "http://x/", "reloaded", std::nullopt}); },
       R"({"surface":"browser","tabId":"t1","url":"http://x/","status":"reloaded","detail":null})"},
      {"agent setup of unknown sign-in",
       [] { return record_text(AgentSetup{"codex", "/bin/codex", "/h/.codex", std::nullopt, ""}); },
       R"({"kind":"codex","binary":"/bin/codex","folder":"/h/.codex","signedIn":null,"account":""})"},
      {"found folder", [] { return record_text(FoundFolder{"/p", "p"}); }, R"({"path":"/p","name":"p"})"},
      {"unavailable history", [] { return record_text(UnavailableHistory{"s1", "why"}); },
       R"({"sessionId":"s1","reason":"why"})"},
      {"model option", [] { return record_text(ModelOption{"m", "M"}); }, R"({"value":"m","label":"M"})"},
      {"door target", [] { return record_text(DoorTarget{"10.0.0.2", "eth0", "lan"}); },
       R"({"address":"10.0.0.2","interface":"eth0","kind":"lan"})"},
      {"journey step", [] { return record_text(journey::Step{1, 4, "Log in"}); },
       R"({"index":1,"total":4,"label":"Log in"})"},
      {"build without a presentation preview",
       [] {
         // With no presentation part, the key is still written, as null.
         journey::Capability c{2, "content", "cp", {"s"}, {"k"}, {"de"}, {"p"}, {"dark"}, true, false};
         return record_text(journey::JourneyCapabilities{std::nullopt, c});
       },
       R"({"presentation":null,"content":{"version":2,"action":"content","sourceCheckpoint":"cp","states":["s"],)"
       R"("keys":["k"],"locales":["de"],"profiles":["p"],"brightness":["dark"],"requiresPermission":true,"ackAfterFrame":false}})"},
      {"presentation capability",
       [] { return record_text(journey::PresentationCapability{1, "present", {"en"}, {1, 1.5}, false, true}); },
       R"({"version":1,"action":"present","locales":["en"],"scales":[1.0,1.5],"requiresPermission":false,"ackAfterFrame":true})"},
      {"presented", [] { return record_text(journey::Presented{1, "ar", 1.25, "rtl", true}); },
       R"({"version":1,"locale":"ar","scale":1.25,"direction":"rtl","rendered":true})"},
      {"content frame",
       [] { return record_text(journey::Frame{1, "cp", "home", "de", "p", "light", 3, 4, false, "d1", false}); },
       R"({"version":1,"sourceCheckpoint":"cp","stateId":"home","locale":"de","profile":"p","brightness":"light",)"
       R"("draftRevision":3,"editRevision":4,"original":false,"textDigest":"d1","rendered":false})"},
      {"folder links: keys in ascending byte order, identity as a pair",
       [] {
         // Keys are written in ascending byte order, so "/a" comes first although it was inserted
         // second. The identity is written as a two-item array holding the full 64-bit number and
         // the text.
         FolderLinks links;
         links["/b"] = Link{"/b", {7, "000000000000000000000000000000ff"}, "/vol/", "ref"};
         links["/a"] = Link{"/a", {18446744073709551615u, "0f"}, "", ""};
         return folder_links_text(links);
       },
       R"({"/a":{"location":"/a","identity":[18446744073709551615,"0f"],"bookmark":"","reference":""},)"
       R"("/b":{"location":"/b","identity":[7,"000000000000000000000000000000ff"],"bookmark":"/vol/","reference":"ref"}})"},
      {"undo history with all three keys of every change",
       [] {
         design::History h;
         // before is JSON null. future is empty but is still written as "[]".
         h.past.push_back({design::Change{"color.primary", nullptr, Json("#fff")}});
         return record_text(h);
       },
       R"({"past":[[{"binding":"color.primary","before":null,"value":"#fff"}]],"future":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.write(), c.text);
  }
}

TEST(Records, JourneyRequestWords) {
  struct Case {
    std::string json;
    std::string result;
  };
  // Both helpers return the name of the word read or the reader's error, so either outcome
  // compares as a string.
  auto action = [](const std::string& text) {
    auto r = journey::read_action(Json::parse(text));
    return r ? std::string(journey::action_name(*r)) : r.error();
  };
  auto platform = [](const std::string& text) {
    auto r = journey::read_platform(Json::parse(text));
    return r ? std::string(journey::platform_name(*r)) : r.error();
  };
  // Words must match exactly. A capital or a leading space gives the unknown-variant sentence
  // listing all nine words, and a boolean gives the invalid-type sentence. The one-key object form
  // {"configure":null} also reads.
  const Case actions[] = {
      {R"("list")", "list"},
      {R"("content")", "content"},
      {R"({"configure":null})", "configure"},
      {R"("List")",
       "unknown variant `List`, expected one of `list`, `status`, `start`, `step`, `pause`, `resume`, `stop`, "
       "`configure`, `content`"},
      {R"(" stop")",
       "unknown variant ` stop`, expected one of `list`, `status`, `start`, `step`, `pause`, `resume`, `stop`, "
       "`configure`, `content`"},
      {R"(true)", "invalid type: boolean `true`, expected enum Action"},
  };
  for (const auto& c : actions) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(action(c.json), c.result);
  }
  // Only the two lower-case words are accepted, and a number or an array is refused with its JSON
  // type named.
  const Case platforms[] = {
      {R"("ios")", "ios"},
      {R"("android")", "android"},
      {R"("Android")", "unknown variant `Android`, expected `ios` or `android`"},
      {R"(1)", "invalid type: integer `1`, expected enum Platform"},
      {R"(["ios"])", "invalid type: sequence, expected enum Platform"},
  };
  for (const auto& c : platforms) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(platform(c.json), c.result);
  }
}

struct ReadCase {
  std::string what;
  std::function<std::string(const std::string&)> read;  // a digest of the value read, or the error
  std::string text;
  std::string result;
};

// Writes '-' for an absent text, so the summary keeps every field position.
std::string opt(const std::optional<std::string>& text) { return text ? *text : "-"; }

template <class T, class F>
std::function<std::string(const std::string&)> digest(Result<T> (*read)(std::string_view), F describe) {
  return [read, describe](const std::string& text) -> std::string {
    Result<T> r = read(text);
    return r ? describe(*r) : r.error();
  };
}

TEST(Records, StoredRecordReaders) {
  auto resumes = digest(&read_resumes, [](const std::vector<Resume>& list) {
    // Each summary starts with the item count and a colon, followed by one group per item.
    std::string out = fmt::format("{}:", list.size());
    for (const auto& r : list) out += fmt::format(" {},{},{},{},{}", r.project_id, r.cwd, r.command, r.preview_url, opt(r.url));
    return out;
  });
  // A stale group reads from an object or a three-item array, and pgid must fit a signed 32-bit
  // integer, negative values included.
  auto groups = digest(&read_stale_groups, [](const std::vector<StaleGroup>& list) {
    std::string out = fmt::format("{}:", list.size());
    for (const auto& g : list) out += fmt::format(" {},{},{}", g.pgid, g.command, g.resume ? g.resume->project_id : "-");
    return out;
  });
  // Card repairs refuse unknown keys, and doneAt must be a whole number of zero or more.
  auto cards = digest(&read_card_repairs, [](const std::vector<CardRepair>& list) {
    std::string out = fmt::format("{}:", list.size());
    for (const auto& c : list) out += fmt::format(" {},{},{},{}", c.id, c.expected_failure, c.handed_to, c.done_at);
    return out;
  });
  // The opening text is 34 characters and already has four levels open. The 124 brackets start at
  // column 35, so the 124th, at column 158, passes the nesting limit.
  auto undo = digest(&design::read_history, [](const design::History& h) {
    std::string out = fmt::format("{} {}:", h.past.size(), h.future.size());
    for (const auto& step : h.past)
      for (const auto& c : step) out += fmt::format(" {},{},{}", c.binding, json_text(c.before), json_text(c.value));
    return out;
  });
  // A message needs only id, role and ts, and ts may be a fraction. Blocks read as objects or as
  // two-item arrays, and msgs given as null is refused instead of being read as an empty list.
  auto history = digest<saved_history::History>(&saved_history::read_history, [](const saved_history::History& h) {
    std::string out = fmt::format("{}:", h.msgs.size());
    for (const auto& m : h.msgs) {
      out += fmt::format(" {},{},{},{},{},{},[", m.id, m.role, m.ts, m.synthetic, opt(m.branch_root), m.steered);
      for (const auto& b : m.blocks) out += fmt::format("{}:{};", b.kind, opt(b.text));
      out += "]";
    }
    return out;
  });
  // The usage part shows '-' when absent. Each update shows its merge-id, action and evidence
  // counts and its first evidence, or '-' and false when it has none.
  auto updates = digest<ProjectUpdatesReply>(&read_project_updates, [](const ProjectUpdatesReply& r) {
    std::string out = fmt::format("{} {}:", r.usage ? json_text(*r.usage) : "-", r.updates.size());
    for (const auto& u : r.updates)
      out += fmt::format(" [{}|{}|{}|{}|{}|{}|{}|{}]", u.merge_ids.size(), u.id, u.title, u.actions.size(),
                         u.evidence.size(), u.evidence.empty() ? "-" : u.evidence[0].id,
                         u.evidence.empty() ? false : u.evidence[0].contextual, u.url);
    return out;
  });
  // Unknown keys such as extra are skipped, an absent text shows as empty, and a null written_at
  // shows as '-'.
  auto jobs = digest(&read_away_jobs, [](const std::vector<AwayJob>& list) {
    std::string out = fmt::format("{}:", list.size());
    for (const auto& j : list)
      out += fmt::format(" {},{},{},{},{},{},{},{}", j.id, j.title, j.state, j.text, opt(j.written_at), j.since,
                         j.project_id, j.branch);
    return out;
  });
  // Lines read as objects or as two-text arrays. A four-item array fails with trailing characters,
  // and a bare array is not the expected envelope.
  auto lines = digest(&read_away_lines, [](const std::vector<AwayLine>& list) {
    std::string out = fmt::format("{}:", list.size());
    for (const auto& l : list) out += fmt::format(" {},{},{}", l.text, l.kind, opt(l.written_at));
    return out;
  });
  // Catalog skills may be empty objects, whose fields show as '-' and zero counts. skills is
  // required, and fetch must not be null.
  auto manifest = digest(&read_manifest, [](const Manifest& m) {
    std::string out = fmt::format("{}:", m.collections.size());
    for (const auto& c : m.collections) {
      out += fmt::format(" {},{},{},{},{},{}", c.id, c.label, opt(c.repo), c.fetch.size(), opt(c.claude_agents),
                         c.skills.size());
      for (const auto& s : c.skills)
        out += fmt::format(" <{},{},{},{},{}>", opt(s.from), opt(s.wrapper), opt(s.name), s.auto_kinds.size(), s.targets.size());
    }
    return out;
  });

  // Errors carry the line and column where reading stopped, so the columns depend on the exact
  // input text. In the case without preview_url, column 54 is the closing brace of the first
  // object, and the {} after it is never reached.
  const ReadCase cases[] = {
      {"no servers", resumes, "[]", "0:"},
      {"a server without url", resumes, R"([{"project_id":"p","cwd":"/c","command":"npm run dev","preview_url":"http://l/"}])",
       "1: p,/c,npm run dev,http://l/,-"},
      {"url null reads as none", resumes,
       R"([{"project_id":"p","cwd":"/c","command":"x","preview_url":"u","url":null}])", "1: p,/c,x,u,-"},
      {"a server without preview_url makes the file unreadable", resumes,
       R"([{"project_id":"p","cwd":"/c","command":"x","url":"u"},{}])", "missing field `preview_url` at line 1 column 54"},
      {"a camelCase key is not the snake_case one", resumes, R"([{"projectId":"p","cwd":"/c","command":"x","preview_url":"u"}])",
       "missing field `project_id` at line 1 column 61"},
      {"a negative pgid reads; array form without resume", groups, R"([{"pgid":-42,"command":"npm"},[7,"vite"]])",
       "2: -42,npm,- 7,vite,-"},
      {"a nested resume", groups,
       R"([{"pgid":1,"command":"c","resume":{"project_id":"p","cwd":"/","command":"c","preview_url":"u"}}])", "1: 1,c,p"},
      {"a pgid outside 32 bits", groups, R"([{"pgid":3000000000,"command":"c"}])",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 19"},
      {"a group array with one value", groups, R"([[5]])",
       "invalid length 1, expected struct StaleGroup with 3 elements at line 1 column 4"},
      {"card repair", cards, R"([{"id":"c1","expectedFailure":"e","handedTo":"codex","doneAt":17}])", "1: c1,e,codex,17"},
      {"card repair done at a fraction", cards, R"([{"id":"c","expectedFailure":"e","handedTo":"h","doneAt":1.5}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 60"},
      {"card repair done at minus one", cards, R"([{"id":"c","expectedFailure":"e","handedTo":"h","doneAt":-1}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 59"},
      {"card repair refuses unknown keys", cards, R"([{"id":"c","note":1}])",
       "unknown field `note`, expected one of `id`, `expectedFailure`, `handedTo`, `doneAt` at line 1 column 17"},
      {"undo history", undo, R"({"past":[[{"binding":"b","before":null,"value":{"x":[1]}}],[]],"future":[]})",
       R"(2 0: b,null,{"x":[1]})"},
      {"a change with an extra key", undo, R"({"past":[[{"binding":"b","before":1,"value":2,"note":"n"}]],"future":[]})",
       "unknown field `note`, expected one of `binding`, `before`, `value` at line 1 column 52"},
      {"an undo history needs both lists", undo, R"({"past":[]})", "missing field `future` at line 1 column 11"},
      {"a change value may nest deep, but not past the limit", undo,
       R"({"past":[[{"binding":"b","before":)" + std::string(124, '[') + std::string(124, ']') +
           R"(,"value":0}]],"future":[]})",
       "recursion limit exceeded at line 1 column 158"},
      {"an empty conversation", history, "{}", "0:"},
      {"a message with only id, role and an integer time", history, R"({"msgs":[{"id":"m","role":"user","ts":5}]})",
       "1: m,user,5,false,-,false,[]"},
      {"blocks with and without text", history,
       R"({"msgs":[{"id":"m","role":"a","ts":1.5,"synthetic":true,"branchRoot":"r","steered":true,)"
       R"("blocks":[{"kind":"text","text":"hi"},{"kind":"tool"},["image",null]]}]})",
       "1: m,a,1.5,true,r,true,[text:hi;tool:-;image:-;]"},
      {"a block array with its kind only", history, R"({"msgs":[{"id":"m","role":"a","ts":1,"blocks":[["text"]]}]})",
       "invalid length 1, expected struct Block with 2 elements at line 1 column 55"},
      {"msgs null is not an empty list", history, R"({"msgs":null})",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"an empty update reply", updates, "{}", "- 0:"},
      {"an update that is an empty object", updates, R"({"updates":[{}],"usage":{"tokens":3}})",
       R"({"tokens":3} 1: [0|||0|0|-|false|])"},
      {"an update with evidence", updates,
       R"({"updates":[{"mergeIds":["a","b"],"id":"u","title":"T","actions":[{}],"evidence":[{"id":"e","contextual":true}],"url":"x"}]})",
       "- 1: [2|u|T|1|1|e|true|x]"},
      {"an update text given as null", updates, R"({"updates":[{"title":null}]})",
       "invalid type: null, expected a string at line 1 column 25"},
      {"jobs", jobs, R"({"jobs":[{"id":"j","title":"t","state":"open","since":"s","written_at":null,"extra":[1]}]})",
       "1: j,t,open,,-,s,,"},
      {"a job without since", jobs, R"({"jobs":[{"id":"j","title":"t","state":"open"}]})",
       "missing field `since` at line 1 column 46"},
      {"a job array of three values", jobs, R"({"jobs":[["j","t","open"]]})",
       "invalid length 5, expected struct AwayJob with 8 elements at line 1 column 25"},
      {"a jobs reply without jobs", jobs, R"({"job":[]})", "missing field `jobs` at line 1 column 10"},
      {"lines as arrays of two texts", lines, R"({"lines":[["hello","say"],{"text":"t","kind":"k","written_at":"w"}]})",
       "2: hello,say,- t,k,w"},
      {"a line array that is too long", lines, R"({"lines":[["t","k",null,1]]})",
       "trailing characters at line 1 column 25"},
      {"a bare array is no envelope", lines, R"([])", "invalid length 0, expected struct Envelope with 1 element at line 1 column 2"},
      {"catalog", manifest,
       R"({"collections":[{"id":"c","label":"C","repo":"r","fetch":["a"],"claudeAgents":null,"skills":[{},{"from":"f","auto":["claude"]}]}]})",
       "1: c,C,r,1,-,2 <-,-,-,0,0> <f,-,-,1,0>"},
      {"a collection without skills", manifest, R"({"collections":[{"id":"c","label":"C"}]})",
       "missing field `skills` at line 1 column 38"},
      {"a catalog fetch list given as null", manifest, R"({"collections":[{"id":"c","label":"C","fetch":null,"skills":[]}]})",
       "invalid type: null, expected a sequence at line 1 column 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.text), c.result);
  }
}

TEST(Records, PhoneAnswersRefuseRepeatedKnownKeysAndSkipUnknownOnes) {
  // Built once and kept for the life of the program; list_of reads an array of phone answers.
  static const auto answers = json_read::list_of(phone_answer_schema());
  auto a = json_read::read_text(R"([{"ask_id":"q","action":"ok"}])", answers);
  ASSERT_TRUE(a) << a.error();
  // An absent reply reads as empty text, and absent images as an empty list.
  EXPECT_EQ((*a)[0].reply, "");
  EXPECT_TRUE((*a)[0].images.empty());
  // A known key given twice is refused at column 23, where the second ask_id key ends.
  EXPECT_EQ(json_read::read_text(R"([{"ask_id":"q","ask_id":"q","action":"ok"}])", answers).error(),
            "duplicate field `ask_id` at line 1 column 23");
  // A key the record does not know is skipped however often it comes.
  EXPECT_TRUE(json_read::read_text(R"([{"id":1,"id":2,"ask_id":"q","action":"ok"}])", answers));
  // An explicit null for reply is refused, even though an absent reply reads as empty.
  EXPECT_EQ(json_read::read_text(R"([{"ask_id":"q","action":"ok","reply":null}])", answers).error(),
            "invalid type: null, expected a string at line 1 column 41");
}

TEST(Records, FilesWrittenAreReadBack) {
  testing_support::TempDir dir;
  // The skill index as the library writes it (indented), read back whole.
  std::vector<LibrarySkill> skills{{"a", "c", "d", "", {}, "/f/a"}, {"b", "c", "é", "[x]", {"claude", "codex"}, "/f/b"}};
  Json index = Json::array();
  for (const auto& s : skills) index.push_back(Json(s));
  // Written indented, as the library writes it; non-ASCII text and the auto list must survive the
  // round trip, and an entry without auto is refused.
  testing_support::write_file(dir / "index.json", json_text_pretty(index));
  auto read = read_skill_index(testing_support::read_file(dir / "index.json"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].description, "é");
  EXPECT_EQ((*read)[1].auto_kinds, (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(read_skill_index(R"([{"name":"a","collection":"c","description":"d","argumentHint":"","folder":"f"}])").error(),
            "missing field `auto` at line 1 column 79");

  FolderLinks links;
  links["/p"] = Link{"/p", {42, "0123456789abcdef0123456789abcdef"}, "/", "0123456789abcdef0123456789abcdef"};
  testing_support::write_file(dir / "folder-links.json", folder_links_text(links));
  auto back = read_folder_links(testing_support::read_file(dir / "folder-links.json"));
  ASSERT_TRUE(back) << back.error();
  // Writing, reading and writing again must give identical text. A link needs bookmark, and its
  // identity must hold exactly two items.
  EXPECT_EQ(folder_links_text(*back), folder_links_text(links));
  EXPECT_EQ(read_folder_links(R"({"/p":{"location":"/p","identity":[1,"a"],"reference":"r"}})").error(),
            "missing field `bookmark` at line 1 column 58");
  EXPECT_EQ(read_folder_links(R"({"/p":{"location":"/p","identity":[1],"bookmark":"","reference":""}})").error(),
            "invalid length 1, expected a tuple of size 2 at line 1 column 37");

  // A saved conversation read from the file's byte stream.
  std::string conversation = R"({"msgs":[)";
  // 5000 messages joined by commas, with none before the first, so the reader must handle a long
  // file read from a stream.
  for (int i = 0; i < 5000; ++i)
    conversation += fmt::format(R"({}{{"id":"m{}","role":"user","ts":{},"blocks":[{{"kind":"text","text":"line {}"}}]}})",
                                i ? "," : "", i, i, i);
  conversation += "]}";
  testing_support::write_file(dir / "history.json", conversation);
  // Opened in binary mode so the reader gets the file's bytes unchanged.
  std::ifstream file(dir / "history.json", std::ios::binary);
  auto h = saved_history::read_history(file);
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->msgs.size(), 5000u);
  EXPECT_EQ(*h->msgs[4999].blocks[0].text, "line 4999");

  design::History undo;
  undo.past.push_back({design::Change{"a", Json::parse(R"({"k":[1,2]})"), Json(3.5)}});
  // The changes hold before and value of mixed JSON types, null and booleans included, and the
  // text written after reading back must match exactly.
  undo.future.push_back({design::Change{"b", "x", nullptr}, design::Change{"c", true, false}});
  auto undo_back = design::read_history(record_text(undo));
  ASSERT_TRUE(undo_back) << undo_back.error();
  EXPECT_EQ(record_text(*undo_back), record_text(undo));
}

TEST(Records, DesignChangeAsCommandArgument) {
  // check validates an already-parsed JSON value against the change schema, so its errors carry no
  // line or column, unlike the text readers.
  auto check = json_read::check(design::change_schema());
  EXPECT_TRUE(check(Json::parse(R"({"binding":"b","before":null,"value":1})")));
  EXPECT_EQ(check(Json::parse(R"({"binding":"b","value":1})")).error(), "missing field `before`");
  EXPECT_EQ(check(Json::parse(R"("b")")).error(), "invalid type: string \"b\", expected struct Change");
}

}  // namespace
