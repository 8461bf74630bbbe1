// The recent-events trail: the last 40 notable requests of the interface, each with its local time,
// kept for stall reports. Any thread may record; nothing is saved.
#pragma once
#include <string>
#include <string_view>

inline constexpr size_t kRecentEventsKept = 40;

// Appends "{HH:MM:SS}  {text}" (local time, two spaces); the oldest line goes when 40 are held.
// A poisoned trail drops the line.
void record_recent_event(std::string_view text);

// The lines, oldest first, joined with "\n"; empty when there are none or the trail is poisoned.
std::string recent_events_text();
