// Owner-only files and folders, links between folders, and the private folder of a run's files.
// Files are 0600 and folders 0700; nothing is ever opened through a symbolic link at the final
// path component.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/os.h"

// Limits an existing file (0600, keeping the owner's execute bit) or folder (0700) to its owner.
// A symbolic link at the path is refused, never followed.
Status restrict_to_owner(const std::string& path);

// Creates a new owner-only file for writing; fails when anything (a symbolic link included) is
// already at the path.
Result<UniqueFd> create_private_file(const std::string& path);

// Creates an owner-only folder; an existing folder is accepted only when it is a real folder of ours,
// and is then limited to its owner.
Status create_private_folder(const std::string& path);

inline constexpr const char* kEmptyJunctionTarget = "cannot make an empty path absolute";

// Makes `link` a new symbolic link to the absolute form of `target` (made against the current
// folder, without touching the file system). An existing link path fails and is left as it was.
Status make_junction(std::string_view target, const std::string& link);

// The owner-only folder for this workbench run's private files (MCP configurations, system prompts):
// under $XDG_RUNTIME_DIR when that is a private folder of ours, else the temporary folder, named
// after the run ("quelto-run-<boot>-<pid>-<start ticks>"). Made on first use; that first use also
// removes the folders that earlier runs of ours left behind after a crash.
Result<std::string> private_run_folder();

// Removes run folders of our user whose run has ended (another boot, or a pid that no longer names
// the same process). Never a folder of another user, never one of a live run.
void sweep_stale_private_run_folders(const std::string& parent);

// Where private run folders go: $XDG_RUNTIME_DIR when usable, else the temporary folder.
std::string private_run_parent();
