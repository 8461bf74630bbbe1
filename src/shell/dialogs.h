// Native file and message dialogs: zenity on the person's display (the desktop portal is not
// used yet). Without a display each reports that no dialog can be shown.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
};

// The chosen paths; an empty list when the person cancelled.
Result<std::vector<std::string>> pick_files(const FileDialogOptions& options, const std::string& display);
// True when the person confirmed (OK/Yes).
Result<bool> show_message_dialog(const std::string& title, const std::string& message, bool ask, const std::string& display);
