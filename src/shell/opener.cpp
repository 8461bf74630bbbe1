/*
 * Hands links and files to the desktop's handlers through xdg-open, and shows files in the file
 * manager over the session bus. start_detached runs a program with the current environment and
 * reaps it on a thread of its own, so callers return without waiting. Paths that would run a
 * program are revealed in their folder instead.
 */
#include "shell/opener.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>

#include "core/diag.h"
#include "core/threads.h"
#include "platform/spawn.h"

extern char** environ;

namespace {

Status start_detached(const std::string& program, std::vector<std::string> args) {
  ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  for (char** e = environ; e && *e; ++e) command.env.emplace_back(*e);
  auto child = spawn_in_job(command);
  if (!child) return fail("The program " + program + " could not start: " + child.error());
  // Waiting here keeps the finished child from lingering as a zombie; its pidfd is closed on this
  // thread too.
  auto reaper = spawn_named_thread("quelto-opener", [c = *child]() mutable {
    (void)wait_child(c);
    if (c.pidfd >= 0) ::close(c.pidfd);
  });
  (void)reaper;
  return ok();
}

std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

bool path_would_run(const std::string& path) {
  std::filesystem::path p(path);
  // A .desktop name counts by its extension alone; any other path must be a regular file with at
  // least one execute bit, and stat follows symlinks.
  if (p.extension() == ".desktop") return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

Status open_url_externally(const std::string& url) {
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return start_detached("xdg-open", {url});
  }
  return fail("Only web, mail and telephone links open outside the workbench.");
}

Status open_path_externally(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail("The file " + path + " does not exist.");
  // A program or a launcher would run: show it in its folder instead.
  if (path_would_run(path)) return reveal_in_file_manager(path);
  return start_detached("xdg-open", {std::filesystem::absolute(path, ec).string()});
}

Status reveal_in_file_manager(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (!std::filesystem::exists(absolute, ec)) return fail("The file " + path + " does not exist.");
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string uri = file_uri(absolute);
    // ShowItems gets an array holding the one URI, and an empty startup id; any bus or call
    // failure falls through to opening the folder.
    int r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", &error, nullptr, "ass", 1, uri.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    if (r >= 0) return ok();
  }
  // No file manager on the bus: open the folder that holds the item.
  return start_detached("xdg-open", {absolute.parent_path().string()});
}
