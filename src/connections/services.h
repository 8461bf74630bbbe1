// What other subsystems use of connections and secrets.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/paths.h"

// The secret store's file; recorded once at start-up, before any secret is read.
inline std::optional<std::filesystem::path>& secret_store_file() {
  static std::optional<std::filesystem::path> file;
  return file;
}

// Records "secrets.json" in the application-data folder as the secret store's file.
inline void set_secret_store_path() {
  auto folder = app_data_dir();
  if (folder) secret_store_file() = *folder / "secrets.json";
}
