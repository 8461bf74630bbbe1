// The embedded front end: files of the built ui/ folder looked up by their path and decompressed on
// delivery. Nothing is read from disk.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/asset_table.h"

inline constexpr std::string_view kMainPageKey = "/index.html";

struct Asset {
  std::string key;           // the entry that answered: the path's own, or the main page's
  std::string bytes;         // the file's bytes, decompressed
  std::string content_type;  // "text/html", "text/javascript", "text/css", "image/svg+xml", ...
};

// The file at a URL path ("/index.html", "spoc.html", "/assets/main-x.js?v=1"): query and fragment
// are ignored, percent escapes decoded, a missing leading "/" added. A path that is no key gets the
// main page, as single-page applications expect.
Result<Asset> find_asset(std::string_view path);
// The same lookup in another packed table.
Result<Asset> find_asset_in(std::span<const PackedAsset> table, std::string_view path);

// The key a URL path is looked up by (the normalisation of find_asset).
std::string asset_key_of(std::string_view path);

// Every key of the embedded table, in order.
std::vector<std::string_view> asset_keys();
