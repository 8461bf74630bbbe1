/*
 * Tests that agent_door_pairs turns an optional capability list, an optional session name, a port
 * and a token into an ordered list of environment variable pairs. They also test that
 * set_agent_door_env writes those pairs onto a ProcessCommand. The first test compares only the
 * names and their order, case by case. The second checks the values and shows that applying the
 * pairs to a command replaces inherited entries of the same name, keeps unrelated ones, and uses
 * the token returned by door_token.
 */
#include <gtest/gtest.h>

#include "platform/neighbours.h"
#include "runs/door_env.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Caps = std::optional<std::vector<std::string>>;

// Drops the values so a case can compare the names and their order alone.
std::vector<std::string> names_of(const Pairs& pairs) {
  std::vector<std::string> names;
  for (const auto& [name, value] : pairs) names.push_back(name);
  return names;
}

TEST(AgentDoorEnv, VariablesForEachCapabilityList) {
  // Each group lists the names that one capability adds; expected lists are built by joining the
  // groups in the order the output must follow.
  const std::vector<std::string> control = {"QUELTO_CONTROL_URL", "QUELTO_CONTROL_TOKEN", "QUELTO_COMPUTER_URL",
                                            "QUELTO_COMPUTER_TOKEN"};
  const std::vector<std::string> shot = {"QUELTO_SHOT_URL", "QUELTO_SHOT_TOKEN"};
  const std::vector<std::string> term = {"QUELTO_TERM_URL", "QUELTO_TERM_TOKEN"};
  const std::vector<std::string> browser = {"QUELTO_BROWSER_URL", "QUELTO_BROWSER_TOKEN", "QUELTO_CHROME_URL",
                                            "QUELTO_CHROME_TOKEN"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::vector<std::string> browser_none = {"BROWSER"};
  const std::vector<std::string> session = {"QUELTO_SESSION"};
  struct Case {
    const char* what;
    Caps capabilities;
    std::optional<std::string> session;
    std::vector<std::string> names;
  };
  // From the cases: an absent list turns every group on, while an empty list gives only the
  // control group. BROWSER comes first whenever shot or browser is on, but not for terminal alone.
  // Capability names match case-sensitively and unknown ones are skipped. QUELTO_SESSION is
  // appended last only when the session is present and not empty.
  std::vector<Case> cases = {
      {"absent list: everything", std::nullopt, "pane-1", join({browser_none, control, shot, term, browser, session})},
      {"absent list, no session", std::nullopt, std::nullopt, join({browser_none, control, shot, term, browser})},
      {"empty list", std::vector<std::string>{}, "pane-1", join({control, session})},
      {"terminal", std::vector<std::string>{"terminal"}, std::nullopt, join({control, term})},
      {"shot", std::vector<std::string>{"shot"}, std::nullopt, join({browser_none, control, shot})},
      {"browser", std::vector<std::string>{"browser"}, std::nullopt, join({browser_none, control, browser})},
      {"order follows the table, not the list", std::vector<std::string>{"browser", "terminal", "shot"}, std::nullopt,
       join({browser_none, control, shot, term, browser})},
      {"case-sensitive, unknown ignored", std::vector<std::string>{"Shot", "BROWSER", "files"}, std::nullopt, control},
      {"empty session key", std::vector<std::string>{}, "", control},
  };
  for (const auto& c : cases) {
    // Port 1444 and token "tok" are fixed here because they change values, never names.
    EXPECT_EQ(names_of(agent_door_pairs(c.capabilities, c.session, 1444, "tok")), c.names) << c.what;
  }
}

TEST(AgentDoorEnv, ValuesAndCommand) {
  Pairs pairs = agent_door_pairs(std::nullopt, "s1", 1444, "0123abcd");
  // A map is enough for value lookups because the first test already pinned the names and their
  // order.
  std::map<std::string, std::string> values(pairs.begin(), pairs.end());
  EXPECT_EQ(values["BROWSER"], "none");
  EXPECT_EQ(values["QUELTO_CONTROL_URL"], "http://127.0.0.1:1444/api/quelto/action");
  EXPECT_EQ(values["QUELTO_COMPUTER_URL"], "http://127.0.0.1:1444/api/computer");
  EXPECT_EQ(values["QUELTO_SHOT_URL"], "http://127.0.0.1:1444/api/preview/shot");
  EXPECT_EQ(values["QUELTO_TERM_URL"], "http://127.0.0.1:1444/api/term");
  EXPECT_EQ(values["QUELTO_BROWSER_URL"], "http://127.0.0.1:1444/api/browser");
  EXPECT_EQ(values["QUELTO_CHROME_URL"], "http://127.0.0.1:1444/api/chrome");
  EXPECT_EQ(values["QUELTO_SESSION"], "s1");
  // Every *_TOKEN variable carries the one token passed in, whatever its group.
  for (const auto& [name, value] : pairs) {
    if (name.ends_with("_TOKEN")) {
      EXPECT_EQ(value, "0123abcd") << name;
    }
  }

  // On a command: the door's own token, replacing inherited variables of the same name.
  ProcessCommand command;
  command.env = {"BROWSER=firefox", "QUELTO_CONTROL_TOKEN=old", "KEEP=1"};
  // This call takes no port or token, so the test reads the expected token from door_token
  // instead.
  set_agent_door_env(command, std::vector<std::string>{"browser"}, std::nullopt);
  EXPECT_EQ(command_env(command, "BROWSER"), std::optional<std::string_view>("none"));
  std::string token = door_token();
  // The door token is 32 lowercase hexadecimal characters.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(command_env(command, "QUELTO_CONTROL_TOKEN"), std::optional<std::string_view>(token));
  EXPECT_EQ(command_env(command, "KEEP"), std::optional<std::string_view>("1"));
  // A second call returns the same token, so it stays fixed within the process.
  EXPECT_EQ(door_token(), token);
  // Exactly one BROWSER= entry shows that the inherited firefox value was replaced, not shadowed
  // by an appended duplicate.
  EXPECT_EQ(std::count_if(command.env.begin(), command.env.end(),
                          [](const std::string& e) { return e.starts_with("BROWSER="); }),
            1);
}

}  // namespace
