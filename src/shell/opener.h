// Opening links and files in the person's own applications (xdg-open), and showing a file in the
// file manager. Programs and .desktop files are shown in their folder, never run.
#pragma once
#include <string>

#include "core/result.h"

// Web addresses (http, https), mail and telephone links only.
Status open_url_externally(const std::string& url);
Status open_path_externally(const std::string& path);
Status reveal_in_file_manager(const std::string& path);
// True when opening `path` would start a program rather than show a document.
bool path_would_run(const std::string& path);
