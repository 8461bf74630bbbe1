// The shell's own commands: which are granted, to which windows, and the refusal's text.
#include "ipc/plugin_commands.h"

#include <gtest/gtest.h>

namespace {

TEST(PluginCommands, GrantsAndRefusals) {
  struct Case {
    const char* window;
    const char* name;
    bool granted;
  };
  // Granted: the event and opener calls, dialog open, deep-link, and window queries and dragging.
  // Refused: dialog save, window changes, shortcuts, shell, a trailing space, a capital letter,
  // and any window other than "main" and "spoc".
  const Case cases[] = {
      {"main", "plugin:event|listen", true},
      {"spoc", "plugin:event|unlisten", true},
      {"main", "plugin:event|emit", true},
      {"spoc", "plugin:event|emit_to", true},
      {"main", "plugin:opener|open_url", true},
      {"main", "plugin:opener|open_path", true},
      {"spoc", "plugin:opener|reveal_item_in_dir", true},
      {"main", "plugin:dialog|open", true},
      {"main", "plugin:dialog|save", false},
      {"main", "plugin:deep-link|get_current", true},
      {"main", "plugin:window|inner_size", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:window|toggle_maximize", true},
      {"main", "plugin:window|set_size", false},  // windows are queried, not changed
      {"main", "plugin:window|close", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:shell|execute", false},
      {"main", "plugin:event|listen ", false},
      {"main", "Plugin:event|listen", false},
      {"shot", "plugin:event|listen", false},  // only the main and assistant windows
      {"", "plugin:event|listen", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin_command_granted(c.window, c.name), c.granted) << c.window << " " << c.name;
    // check_plugin_command agrees with plugin_command_granted. On refusal it returns exactly
    // "Command <name> not allowed by ACL".
    auto checked = check_plugin_command(c.window, c.name);
    if (c.granted) EXPECT_TRUE(checked);
    else EXPECT_EQ(checked.error(), std::string("Command ") + c.name + " not allowed by ACL");
  }
  // Both windows get the same set.
  for (std::string_view name : granted_plugin_commands()) {
    // Every entry of granted_plugin_commands has the plugin name shape and is granted to both
    // windows alike.
    EXPECT_TRUE(is_plugin_command(name)) << name;
    EXPECT_TRUE(plugin_command_granted("main", name) && plugin_command_granted("spoc", name)) << name;
  }
}

TEST(PluginCommands, NameShape) {
  EXPECT_TRUE(is_plugin_command("plugin:event|listen"));
  EXPECT_TRUE(is_plugin_command("plugin:x|y"));
  // A plugin name needs "plugin:", a non-empty part, '|' and a non-empty command after it.
  for (const char* name : {"plugin:", "plugin:|listen", "plugin:event|", "plugin:event", "ui_pong", "plugin"})
    EXPECT_FALSE(is_plugin_command(name)) << name;
}

}  // namespace
