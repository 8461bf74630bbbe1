// What other subsystems use of the workspace and projects.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/result.h"
#include "core/sys_error.h"

// Removes the regular files of `folder` last modified longer ago than `max_age`; how many it
// removed, or the system's error when the folder cannot be read (then nothing is removed).
inline Result<size_t> prune_old_files(const std::filesystem::path& folder, std::chrono::seconds max_age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(sys_error_text(ec.value()));
  const auto cutoff = fs::file_time_type::clock::now() - max_age;
  size_t removed = 0;
  for (const auto& entry : it) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec || modified >= cutoff) continue;
    if (fs::remove(entry.path(), entry_ec)) ++removed;
  }
  return removed;
}
