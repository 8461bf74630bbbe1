/*
 * Keeps a bounded in-memory trail of timestamped lines behind a Guarded lock. It is appended by
 * record_recent_event() and read as one text by recent_events_text().
 */
#include "core/recent_events.h"

#include <deque>

#include "core/guarded.h"
#include "core/time_text.h"

namespace {

Guarded<std::deque<std::string>>& trail() {
  static Guarded<std::deque<std::string>> lines;
  return lines;
}

}  // namespace

void record_recent_event(std::string_view text) {
  std::string line = local_time_now("%H:%M:%S") + "  " + std::string(text);
  auto held = trail().lock();
  if (!held) return;
  auto& lines = **held;
  // The oldest line is dropped before the push, so the trail never holds more than
  // kRecentEventsKept lines.
  if (lines.size() >= kRecentEventsKept) lines.pop_front();
  lines.push_back(std::move(line));
}

std::string recent_events_text() {
  std::deque<std::string> copy;
  {
    auto held = trail().lock();
    if (!held) return {};
    // The lines are copied under the lock and joined after it is released, so recorders wait only
    // for the copy.
    copy = **held;
  }
  std::string text;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (i) text += '\n';
    text += copy[i];
  }
  return text;
}
