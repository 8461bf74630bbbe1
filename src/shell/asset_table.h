// The packed form of an embedded file set, as the asset packer (tools/pack_assets) writes it:
// one entry per file, sorted by key, each file one Brotli stream.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

struct PackedAsset {
  std::string_view key;           // the file's path inside the packed folder: "/index.html"
  std::string_view content_type;  // by the file's extension
  const unsigned char* data;      // the Brotli stream
  std::size_t size;               // bytes of the stream
  std::size_t plain_size;         // bytes of the file
};

// The front end built from ui/, compiled into the program (library quelto_assets).
std::span<const PackedAsset> embedded_ui_assets();
