/*
 * Turns a URL path into a table key, finds that key by binary search in the sorted packed table,
 * and decompresses the matching Brotli stream into an Asset; a key with no entry falls back to the
 * main page. Each lookup decompresses again, since nothing here keeps a decoded file.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const PackedAsset* find_entry(std::span<const PackedAsset> table, std::string_view key) {
  // lower_bound needs the table sorted by key, and it finds the first entry not below the key, so
  // an exact match must still be checked.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const PackedAsset& entry, std::string_view k) { return entry.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

Result<Asset> unpack(const PackedAsset& entry) {
  Asset asset{std::string(entry.key), {}, std::string(entry.content_type)};
  // Room for one byte more than the file: a stream that decodes to more is damaged too.
  asset.bytes.resize(entry.plain_size + 1);
  size_t written = asset.bytes.size();
  // written goes in as the buffer's room and comes back as the bytes produced; a stream that needs
  // more room fails, and a short one leaves written below plain_size, so both are caught below.
  BrotliDecoderResult decoded = BrotliDecoderDecompress(entry.size, entry.data, &written,
                                                        reinterpret_cast<uint8_t*>(asset.bytes.data()));
  if (decoded != BROTLI_DECODER_RESULT_SUCCESS || written != entry.plain_size) {
    return fail(fmt::format("The embedded front-end file {} is damaged and cannot be shown. Rebuild the program.",
                            entry.key));
  }
  asset.bytes.resize(written);
  return asset;
}

}  // namespace

std::string asset_key_of(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string key;
  key.reserve(path.size() + 1);
  // An empty path becomes "/", which finds an entry only if the table holds that key, and
  // otherwise falls back to the main page.
  if (path.empty() || path.front() != '/') key += '/';
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // An escape needs two characters after the percent sign, so a "%2" at the end or a "%zz" stays
    // as written; for example "/a%20b" gives "/a b".
    if (c == '%' && i + 2 < path.size()) {
      int hi = hex_digit(path[i + 1]), lo = hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        key += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    key += c;
  }
  return key;
}

Result<Asset> find_asset_in(std::span<const PackedAsset> table, std::string_view path) {
  std::string key = asset_key_of(path);
  if (const PackedAsset* entry = find_entry(table, key)) return unpack(*entry);
  if (const PackedAsset* main = find_entry(table, kMainPageKey)) return unpack(*main);
  return fail(fmt::format("The embedded front end has no main page {}. Rebuild the program.", kMainPageKey));
}

Result<Asset> find_asset(std::string_view path) { return find_asset_in(embedded_ui_assets(), path); }

std::vector<std::string_view> asset_keys() {
  std::vector<std::string_view> keys;
  for (const PackedAsset& entry : embedded_ui_assets()) keys.push_back(entry.key);
  return keys;
}
