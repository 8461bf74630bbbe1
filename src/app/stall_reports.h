// The stall-report folder shared by the main-thread watch and the interface watchdog: "stalls" in
// the application-data folder, plain-text reports named by the local time the stall was first
// reported, at most 20 of them kept.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/time_text.h"

inline constexpr const char* kStallFolderName = "stalls";
inline constexpr size_t kStallReportsKept = 20;

// Creates the folder with its parents, writes the whole text to the path (created or replaced), then
// deletes the oldest "txt" files (ascending names first) until 20 are left. False when the folder
// cannot be created or the file cannot be written; pruning failures still give true.
bool write_stall_report(const std::filesystem::path& folder, const std::filesystem::path& path, std::string_view text);

// Appends to an existing report; never creates one. Failures are ignored.
void append_stall_report(const std::filesystem::path& path, std::string_view text);

// Deletes the oldest "txt" files of the folder until at most `keep` remain; other files stay.
void prune_stall_reports(const std::filesystem::path& folder, size_t keep = kStallReportsKept);

// "build " and the trimmed text of "build-number" in the application-data folder when it reads as
// text; else "version " and the version.
std::string stall_build_label(const std::filesystem::path& app_data, std::string_view version);

// A report's name stem: the local time as "%Y-%m-%d-%H%M%S".
std::string stall_report_stem(SystemTime time);
// A "since" time: the local time as "%d.%m.%Y %H:%M:%S".
std::string stall_since_text(SystemTime time);
