// The agent door environment: the URL and token of every door route an agent process may use, the
// session key of its pane, and BROWSER=none where a browser capability is given.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spawn.h"

// The pairs set on a command, in order, with what they are built from.
struct AgentDoorEnv {
  std::vector<std::pair<std::string, std::string>> pairs;
  uint16_t port = 0;
  std::string token;
};

// Appends (url_variable, "http://127.0.0.1:<port>" + route) and then (token_variable, token).
void push_door_env(AgentDoorEnv& env, std::string_view url_variable, std::string_view route,
                   std::string_view token_variable);

// The pairs for a capability list ("shot", "terminal", "browser", compared exactly; absent: all of
// them; empty: none) and a session key (QUELTO_SESSION only when it is not empty), in the order
// they are set. BROWSER comes first when set.
std::vector<std::pair<std::string, std::string>> agent_door_pairs(
    const std::optional<std::vector<std::string>>& capabilities, const std::optional<std::string>& session,
    uint16_t port, const std::string& token);

// Sets those pairs on the command (replacing variables of the same name), with the door's port and
// token.
void set_agent_door_env(ProcessCommand& command, const std::optional<std::vector<std::string>>& capabilities,
                        const std::optional<std::string>& session);
