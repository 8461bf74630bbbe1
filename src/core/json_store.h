// The JSON file store: small state files directly in the application-data folder, written whole
// through a temporary sibling and a rename, read whole, and rewritten after a comparison under a
// process-wide lock of their own. Texts are stored exactly as given; nothing is parsed here.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"

// The temporary sibling of a state file: its name with the extension replaced by "json.tmp"
// ("open-state.json" -> "open-state.json.tmp", "name" -> "name.json.tmp").
std::filesystem::path json_temp_path(const std::filesystem::path& path);

// Writes the text whole: into the temporary sibling (created or truncated), flushed to disk, then
// renamed over the state file, and the folder flushed so the rename lasts. Takes no lock and creates
// no folder. A failure is the system's description with no prefix; the state file then keeps its
// old text and the temporary file stays until the next write replaces it.
Status write_json_file(const std::filesystem::path& path, std::string_view text);

// The whole file as text; nothing when it is missing, cannot be opened or read, or is not UTF-8.
std::optional<std::string> read_json_file(const std::filesystem::path& path);

// The application-data folder joined with a state file's name; the failure is "no app data dir: "
// and the reason the folder has no name.
Result<std::filesystem::path> state_file_path(std::string_view name);

// A state file's own lock. Poisoned for good when a holder fails inside.
struct FileLockMark {};
using FileLock = Guarded<FileLockMark>;

// The process-wide lock of the state file with this name, created on first use, alive until exit.
FileLock& state_file_lock(std::string_view name);

// What a read-compare-write decides from the current text: the text to write, or nothing to leave
// the file as it is.
using WriteDecision = std::optional<std::string>;
using DecideWrite = std::function<WriteDecision(const std::optional<std::string>& current)>;

// Takes the lock (poisoned: "poisoned lock: another task failed inside", nothing read or written),
// reads the current text, asks `decide`, writes with write_json_file when it says so, and releases
// the lock on every path. When `decide` or the write throws, the lock is poisoned and the failure
// names the file.
Status read_compare_write(FileLock& lock, const std::filesystem::path& path, const DecideWrite& decide);
