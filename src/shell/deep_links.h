// Deep links of the application's own URL scheme: a desktop entry that hands such links to the
// workbench, and a second start that passes its link to the running instance over an owner-only
// socket in $XDG_RUNTIME_DIR and ends.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

inline constexpr const char* kDeepLinkScheme = "quelto";

// The first argument that is a link of the scheme ("quelto:..."), if any.
std::optional<std::string> deep_link_in_args(const std::vector<std::string>& args);

// Writes the desktop entry for the scheme into <data home>/applications (and makes it the scheme's
// handler when xdg-mime is there). `program` is the workbench's own path.
Status install_deep_link_handler(const std::filesystem::path& program);
// The Exec line of that entry, quoted by the desktop-entry rules.
std::string desktop_exec_line(const std::filesystem::path& program);

struct SingleInstance;
struct InstanceClaim {
  bool primary = false;                    // this process serves the links from now on
  std::shared_ptr<SingleInstance> listener;  // kept while primary
};

// The socket's path: $XDG_RUNTIME_DIR/<application identifier>.sock (none without the folder).
std::optional<std::filesystem::path> instance_socket_path();

// Claims the socket. When another instance answers on it, `link` (if any) is passed to it and the
// claim says secondary: the caller then ends. Otherwise this process listens, and every link that
// a later start passes reaches `on_link` (on a thread of the listener's own).
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket, const std::optional<std::string>& link,
                                            std::function<void(std::string)> on_link);
