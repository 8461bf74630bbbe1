// The table of every command the pages may call: its name, the arguments its handler reads (in
// order, with their kinds), whether it answers at once or from a task, and the thread it runs on.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

enum class ArgKind : uint8_t {
  // Supplied by the handler, never read from the call.
  App,      // the application handle of the calling web view
  Runs,     // the shared state Runs
  Servers,  // the shared state Servers
  // Sent by the page under the argument's key.
  Text,        // a string
  Count,       // an integer 0..2^64-1
  Count32,     // an integer 0..2^32-1
  Count16,     // an integer 0..65535
  Int,         // a signed 64-bit integer
  Number,      // any number, as a double
  Bool,        // true or false
  Texts,       // an array of strings
  Bytes,       // an array of integers 0..255
  Map,         // an object of string values
  Record,      // an object, checked by the body's record check
  Records,     // an array of such objects
  Json,        // any value, null included
  Tier,        // "default", "fast" or "ultrafast"
  Platform,    // "ios" or "android"
  Permission,  // "fullDiskAccess", "screenRecording" or "accessibility"
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;  // a missing key or null gives the body no value
};

constexpr bool is_supplied(ArgKind kind) {
  return kind == ArgKind::App || kind == ArgKind::Runs || kind == ArgKind::Servers;
}

enum class Mode : uint8_t { Sync, Async };
enum class RunsOn : uint8_t { Main, View, Tasks };

struct CommandRow {
  std::string_view name;
  Mode mode;
  RunsOn runs_on;
  uint8_t subsystem;  // the subsystem that owns the body (1..21)
  std::span<const ArgSpec> args;
};

// Bounds the router relies on (checked against the table when it compiles).
inline constexpr size_t kMaxCommandArgs = 32;
inline constexpr size_t kMaxCommandRows = 256;

// Every row, grouped by owning subsystem, alphabetical inside a group.
std::span<const CommandRow> command_rows();

// The row of exactly this name (same length, same bytes), or null. Allocates and hashes nothing: a
// switch on the length, then comparisons of 8- and 16-byte pieces against the names of that length.
const CommandRow* find_command(std::string_view name);

// The position of a row in command_rows().
size_t row_index(const CommandRow& row);

// True for exactly the eighteen commands that run on "quelto-view-commands".
bool is_view_command(std::string_view name);

// The text values of the tier, platform and permission kinds (empty for other kinds).
std::span<const std::string_view> variant_names(ArgKind kind);

// The kind's word as the table writes it ("text", "count16", "records", ...).
std::string_view kind_word(ArgKind kind);
