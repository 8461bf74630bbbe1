/*
 * Serves shell asset requests from the embedded front end; a failed lookup, such as a damaged file
 * or a missing main page, gives no asset.
 */
#include "shell/assets.h"
#include "shell/shell.h"

AssetSource embedded_asset_source() {
  return [](std::string_view path) -> std::optional<ServedAsset> {
    auto asset = find_asset(path);
    if (!asset) return std::nullopt;
    return ServedAsset{std::move(asset->bytes), std::move(asset->content_type)};
  };
}
