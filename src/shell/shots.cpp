/*
 * Finds or creates the "shots" pictures folder, and deletes files in it that are more than one day
 * old.
 */
#include "shell/shots.h"

#include <sys/stat.h>

#include <chrono>

#include "core/paths.h"

std::optional<std::filesystem::path> shots_dir() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  auto folder = *data / "shots";
  if (!create_folder_all(folder)) return std::nullopt;
  return folder;
}

void prune_day_old_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // One day in nanoseconds, held in 128 bits like each age, so that seconds times 10^9 fits
  // without overflow.
  const __int128 limit = static_cast<__int128>(86400) * 1000000000;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    // lstat judges a symbolic link by its own time. A file changed 86,401 s ago gets an age of
    // 86,401×10^9 ns, which is above the limit, so it is removed.
    __int128 age = (static_cast<__int128>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 + (now.tv_nsec - st.st_mtim.tv_nsec);
    if (age > limit) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}
