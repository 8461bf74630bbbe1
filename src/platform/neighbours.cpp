/*
 * Keeps a count of live agent processes for each QUELTO_SESSION value in one guarded map, along
 * with a hook that runs when a count falls to zero. Each track call adds one and each untrack call
 * takes one away. The door's token and port are worked out on first use and then cached.
 */
#include "platform/neighbours.h"

#include <stdlib.h>

#include <charconv>

#include "core/guarded.h"
#include "core/ids.h"

namespace {

struct SessionCounts {
  std::map<std::string, uint32_t> live;
  std::function<void(const std::string&)> forgotten;
};

Guarded<SessionCounts>& counts() {
  static Guarded<SessionCounts> value;
  return value;
}

}  // namespace

std::optional<std::string> track_agent_session(const ProcessCommand& command) {
  auto session = command_env(command, "QUELTO_SESSION");
  if (!session || session->empty()) return std::nullopt;
  std::string key(*session);
  if (auto locked = counts().lock()) ++(*locked)->live[key];
  return key;
}

void untrack_agent_session(const std::optional<std::string>& session) {
  if (!session) return;
  std::function<void(const std::string&)> hook;
  {
    auto locked = counts().lock();
    if (!locked) return;
    auto it = (*locked)->live.find(*session);
    if (it == (*locked)->live.end()) return;
    // Above one the count just drops. At one the entry is erased and the hook is copied, so it
    // runs after the lock is released.
    if (it->second > 1) {
      --it->second;
      return;
    }
    (*locked)->live.erase(it);
    hook = (*locked)->forgotten;
  }
  if (hook) hook(*session);
}

uint32_t live_agent_processes(const std::string& session) {
  auto locked = counts().lock();
  if (!locked) return 0;
  auto it = (*locked)->live.find(session);
  return it == (*locked)->live.end() ? 0 : it->second;
}

void set_agent_session_forgotten_hook(std::function<void(const std::string& session)> hook) {
  if (auto locked = counts().lock()) (*locked)->forgotten = std::move(hook);
}

std::string door_token() {
  static Guarded<std::string> token;
  auto locked = token.lock();
  if (!locked) return "";
  // An empty token means none has been made yet. If random_hex fails it stays empty and the next
  // call tries again.
  if ((*locked)->empty()) {
    auto fresh = random_hex(16);
    if (fresh) **locked = *fresh;
  }
  return **locked;
}

uint16_t door_port() {
  static const uint16_t port = [] {
    const char* text = ::getenv("QUELTO_SPOC_PORT");
    uint16_t value = 0;
    if (text) {
      std::string_view view = text;
      auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
      // Only a whole-text, nonzero number that fits 16 bits is accepted. "8080" gives 8080, while
      // "70000", "80x" or "0" fall back to 1444.
      if (error == std::errc() && end == view.data() + view.size() && value != 0) return value;
    }
    return uint16_t{1444};
  }();
  return port;
}
