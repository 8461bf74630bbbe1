// The user's home folder, "~" expansion and the application-data folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

// The application identifier; it names the application-data folder.
inline constexpr const char* kAppIdentifier = "com.brenikwrenfold.quelto";

// The home folder: USERPROFILE when set and valid text, else HOME, else the empty text.
std::string home_dir();

// A leading "~" becomes the home folder; everything after it is kept as it stands ("~x" gives
// home + "x"). Any other text, the empty one included, is returned unchanged.
std::string expand_home(std::string_view path);

// The application-data folder: $XDG_DATA_HOME (when it is an absolute path), else
// <home>/.local/share, joined with the application identifier. Nothing is created. The failure
// text describes why the folder has no name (callers add their own prefix, e.g. "no app data dir: ").
Result<std::filesystem::path> app_data_dir();

// Creates a folder with all missing parents; an existing folder is success. The failure is the
// system's description of the failed step.
Status create_folder_all(const std::filesystem::path& folder);
