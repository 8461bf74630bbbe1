// What the process layer uses of subsystems that sit above it (the built-in browser's count of live
// agent processes per session, the agent door's token and port). The owners take these over by
// installing their own hooks at start; until then the plain forms here serve.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/spawn.h"

// When the command sets a non-empty QUELTO_SESSION, that session gains one live agent process and
// its key is returned; otherwise nothing is recorded.
std::optional<std::string> track_agent_session(const ProcessCommand& command);

// The session loses one live agent process; at zero it is forgotten and the browser's hook (if set)
// ends its private test tabs. Nothing happens for nothing.
void untrack_agent_session(const std::optional<std::string>& session);

// The live agent processes counted for a session.
uint32_t live_agent_processes(const std::string& session);

// Called (outside the count's lock) when a session's count reaches zero.
void set_agent_session_forgotten_hook(std::function<void(const std::string& session)> hook);

// The door's access token: 16 random bytes as 32 lower-case hex characters, made on first use.
std::string door_token();

// The door's loopback port: QUELTO_SPOC_PORT read once per process, default 1444.
uint16_t door_port();
