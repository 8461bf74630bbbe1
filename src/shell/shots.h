// The pictures folder "shots" in the application-data folder, and its daily pruning.
#pragma once
#include <filesystem>
#include <optional>

// Creates the folder with its parents; nothing when there is no application-data folder or the
// folder cannot be made.
std::optional<std::filesystem::path> shots_dir();

// Deletes each file in `folder` last modified more than 86,400 s ago. Folders inside stay; every
// failure is ignored.
void prune_day_old_files(const std::filesystem::path& folder);
