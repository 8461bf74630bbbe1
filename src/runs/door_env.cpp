/*
 * Builds the environment pairs that give an agent process each door route's URL and token.
 * push_door_env appends a URL and token pair to the AgentDoorEnv list. agent_door_pairs picks
 * routes by capability and orders the result: BROWSER, then the routes, then the session.
 * set_agent_door_env supplies the door's current port and token and sets each pair on the command.
 */
#include "runs/door_env.h"

#include "platform/neighbours.h"

void push_door_env(AgentDoorEnv& env, std::string_view url_variable, std::string_view route,
                   std::string_view token_variable) {
  env.pairs.emplace_back(std::string(url_variable), fmt::format("http://127.0.0.1:{}{}", env.port, route));
  env.pairs.emplace_back(std::string(token_variable), env.token);
}

std::vector<std::pair<std::string, std::string>> agent_door_pairs(
    const std::optional<std::vector<std::string>>& capabilities, const std::optional<std::string>& session,
    uint16_t port, const std::string& token) {
  auto has = [&](std::string_view capability) {
    // An absent list grants every capability; an empty list grants none. The control and computer
    // routes are set either way.
    return !capabilities || std::find(capabilities->begin(), capabilities->end(), capability) != capabilities->end();
  };
  std::vector<std::pair<std::string, std::string>> out;
  // BROWSER=none is added once, even when both shot and browser are granted.
  if (has("shot") || has("browser")) out.emplace_back("BROWSER", "none");
  AgentDoorEnv env{{}, port, token};
  push_door_env(env, "QUELTO_CONTROL_URL", "/api/quelto/action", "QUELTO_CONTROL_TOKEN");
  push_door_env(env, "QUELTO_COMPUTER_URL", "/api/computer", "QUELTO_COMPUTER_TOKEN");
  if (has("shot")) push_door_env(env, "QUELTO_SHOT_URL", "/api/preview/shot", "QUELTO_SHOT_TOKEN");
  if (has("terminal")) push_door_env(env, "QUELTO_TERM_URL", "/api/term", "QUELTO_TERM_TOKEN");
  if (has("browser")) {
    push_door_env(env, "QUELTO_BROWSER_URL", "/api/browser", "QUELTO_BROWSER_TOKEN");
    push_door_env(env, "QUELTO_CHROME_URL", "/api/chrome", "QUELTO_CHROME_TOKEN");
  }
  // The route pairs are moved in after BROWSER, so BROWSER stays first.
  for (auto& pair : env.pairs) out.push_back(std::move(pair));
  // An empty session string sets no variable.
  if (session && !session->empty()) out.emplace_back("QUELTO_SESSION", *session);
  return out;
}

void set_agent_door_env(ProcessCommand& command, const std::optional<std::vector<std::string>>& capabilities,
                        const std::optional<std::string>& session) {
  for (const auto& [name, value] : agent_door_pairs(capabilities, session, door_port(), door_token())) {
    set_command_env(command, name, value);
  }
}
