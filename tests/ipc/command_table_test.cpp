// The command table as a whole: its totals, its names, and the matching rule.
#include "ipc/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CommandTable, Totals) {
  auto rows = command_rows();
  // Arguments are counted across all rows, while keys go into a set, so a key used by many
  // commands counts once toward the 149.
  size_t sync = 0, main = 0, view = 0, async = 0, app = 0, runs = 0, servers = 0;
  std::set<std::string_view> keys;
  for (const CommandRow& row : rows) {
    (row.mode == Mode::Sync ? sync : async)++;
    // Only Main and View are counted; the other rows run on tasks.
    main += row.runs_on == RunsOn::Main;
    view += row.runs_on == RunsOn::View;
    for (const ArgSpec& arg : row.args) {
      keys.insert(arg.key);
      app += arg.kind == ArgKind::App;
      runs += arg.kind == ArgKind::Runs;
      servers += arg.kind == ArgKind::Servers;
      // Argument keys never contain an underscore.
      EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << row.name;
      // An argument of a supplied kind is never marked optional.
      EXPECT_FALSE(is_supplied(arg.kind) && arg.optional) << row.name;
    }
  }
  EXPECT_EQ(rows.size(), 231u);
  EXPECT_EQ(sync, 93u);
  EXPECT_EQ(main, 75u);
  EXPECT_EQ(view, 18u);
  EXPECT_EQ(async, 138u);
  EXPECT_EQ(keys.size(), 149u);
  EXPECT_EQ(app, 114u);
  EXPECT_EQ(runs, 4u);
  EXPECT_EQ(servers, 4u);
}

TEST(CommandTable, TheEighteenViewCommands) {
  const std::set<std::string_view> expected = {
      "browser_chrome_pin",      "browser_chrome_new",      "browser_chrome_move",
      "browser_chrome_back",     "browser_chrome_state",    "browser_chrome_close",
      "browser_chrome_clear_history", "browser_chrome_control", "browser_chrome_forward",
      "browser_chrome_activate", "browser_chrome_navigate", "workspace_browser_open",
      "browser_activity_embed",  "browser_activity_reveal", "browser_activity_detach",
      "browser_activity_background", "spoc_toggle",       "spoc_open"};
  std::set<std::string_view> found;
  for (const CommandRow& row : command_rows())
    if (is_view_command(row.name)) found.insert(row.name);
  // is_view_command picks exactly these names out of the table and no other row.
  EXPECT_EQ(found, expected);
}

TEST(CommandTable, EveryRowIsFoundByItsExactNameOnly) {
  for (const CommandRow& row : command_rows()) {
    std::string name(row.name);
    // find_command returns a pointer into the table itself, so identity is checked, not only equal
    // content. row_index must map each row back to its own position.
    ASSERT_EQ(find_command(name), &row) << name;
    EXPECT_EQ(&command_rows()[row_index(row)], &row);
    // Any other name finds either nothing or the row of exactly that name.
    auto exact = [](const std::string& other) {
      const CommandRow* found = find_command(other);
      return found == nullptr || found->name == other;
    };
    for (size_t at = 0; at < name.size(); ++at) {
      std::string changed = name;
      // Changing one letter must find nothing, or a different row whose name is exactly the
      // changed text, so a near miss never matches.
      changed[at] = changed[at] == 'a' ? 'b' : 'a';
      EXPECT_TRUE(exact(changed)) << changed;
      changed = name;
      // Subtracting 32 turns a lower-case letter into its capital and '_' into '?'. The lookup is
      // case-sensitive, so none of these may find a row.
      changed[at] = static_cast<char>(changed[at] - 32);  // capital letter, or '?' for '_'
      EXPECT_EQ(find_command(changed), nullptr) << changed;
    }
    EXPECT_TRUE(exact(name + "_")) << name;
    // A trailing '_' or a dropped last letter may name another, longer or shorter command, but
    // only that exact one.
    EXPECT_TRUE(exact(name.substr(0, name.size() - 1))) << name;
    // A trailing space or NUL must fail, so the lookup compares the whole length instead of
    // stopping at a terminator.
    EXPECT_EQ(find_command(name + " "), nullptr);
    EXPECT_EQ(find_command(name + std::string(1, '\0')), nullptr);
  }
}

TEST(CommandTable, RowsTranscribedAsWritten) {
  // A few rows checked key by key: the longest, one per kind family, and rows with none.
  auto spec_of = [](std::string_view name) {
    const CommandRow* row = find_command(name);
    std::string out;
    if (!row) return std::string("(none)");
    out += row->mode == Mode::Sync ? "sync " : "async ";
    out += row->runs_on == RunsOn::Main ? "main" : row->runs_on == RunsOn::View ? "view" : "tasks";
    for (const ArgSpec& a : row->args) {
      out += " ";
      out += a.key;
      out += ":";
      out += kind_word(a.kind);
      if (a.optional) out += "?";
    }
    return out;
  };
  EXPECT_EQ(spec_of("term_run"), "sync main session:text command:text cwd:text cols:count16 rows:count16");
  EXPECT_EQ(spec_of("dev_server_log"), "sync main servers:servers projectId:text lines:count");
  EXPECT_EQ(spec_of("browser_chrome_embed"), "(none)");
  EXPECT_EQ(spec_of("browser_activity_embed"),
            "sync view app:app workspaceId:text projectId:text? owner:text bounds:record");
  EXPECT_EQ(spec_of("mobile_stream_start"),
            "async tasks lease:text projectId:text tabId:text? folder:text platform:platform device:text");
  EXPECT_EQ(spec_of("phone_push"), "async tasks app:app payload:json alert:bool alertAsk:text? ring:json?");
  EXPECT_EQ(spec_of("save_image"), "sync main app:app bytes:bytes ext:text");
  EXPECT_EQ(spec_of("detached_agents_snapshot"), "async tasks app:app links:records?");
  EXPECT_EQ(spec_of("ui_pong"), "sync main");
  EXPECT_EQ(spec_of("usage"), "async tasks binaryPath:text configDir:text?");
  // The longest row, with every argument key in table order.
  EXPECT_EQ(spec_of("send_prompt"),
            "async tasks app:app runs:runs runId:count measureContext:bool? prompt:text cwd:text sessionId:text? "
            "model:text? effort:text? permissionMode:text binaryPath:text systemPrompt:text? extraDirs:texts? "
            "disallowedTools:texts? env:map? driver:text? codexFast:bool? codexServiceTier:tier? fastMode:bool? "
            "mcpConfig:text? mcpNames:texts? mcpNone:bool? capabilities:texts? sessionKey:text? paneId:text? "
            "inputId:text?");
  EXPECT_EQ(spec_of("workspace_browser_connection_status"), "async tasks app:app workspaceId:text url:text");
}

}  // namespace
