// Pictures as data URLs: the MIME type by extension, the size limit, system errors, and the same
// through the blocking pool.
#include "runs/picture_data_url.h"

#include <gtest/gtest.h>

#include "core/codec.h"
#include "testing/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// The same bytes are written under every name, so the MIME type can only come from the extension.
// The extension is matched case-insensitively and only the last one counts (a.tar.jpg). Unknown
// extensions, no extension and a leading-dot name like ".jpg" all fall back to image/png.
TEST(PictureDataUrl, MimeTypeFromTheExtension) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* mime;
  };
  const Case cases[] = {
      {"a.png", "image/png"},   {"a.jpg", "image/jpeg"},    {"a.JPEG", "image/jpeg"}, {"a.Gif", "image/gif"},
      {"a.svg", "image/svg+xml"}, {"a.webp", "image/webp"}, {"a.heic", "image/heic"}, {"a.bmp", "image/png"},
      {"noext", "image/png"},   {"a.tar.jpg", "image/jpeg"}, {".jpg", "image/png"},
  };
  // The explicit length of 10 keeps the embedded NUL and the bytes after it, so binary content is
  // exercised.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  for (const Case& c : cases) {
    write_file(dir / c.name, bytes);
    auto url = read_picture_data_url((dir / c.name).string());
    ASSERT_TRUE(url) << c.name << ": " << url.error();
    EXPECT_EQ(*url, std::string("data:") + c.mime + ";base64," + base64_encode(bytes)) << c.name;
  }
}

TEST(PictureDataUrl, LimitsAndSystemErrors) {
  TempDir dir;
  // A file of exactly kPictureDataUrlLimit bytes is accepted and one byte more is refused.
  write_file(dir / "limit.png", std::string(kPictureDataUrlLimit, 'x'));
  write_file(dir / "over.png", std::string(kPictureDataUrlLimit + 1, 'x'));
  write_file(dir / "big.png", std::string(13 * 1024 * 1024, 'x'));
  write_file(dir / "empty.gif", "");
  std::filesystem::create_directory(dir / "folder.png");

  // Every expectation below runs once against each of the two readers, so they must agree.
  for (auto read : {&read_picture_data_url, &image_data_url}) {
    auto limit = read((dir / "limit.png").string());
    ASSERT_TRUE(limit) << limit.error();
    // Base64 of n bytes takes 4 characters per 3 bytes, so this expected length is exact only when
    // the limit is a multiple of 3.
    EXPECT_EQ(limit->size(), std::string("data:image/png;base64,").size() + kPictureDataUrlLimit / 3 * 4);
    EXPECT_EQ(read((dir / "over.png").string()).error(), "too large");
    EXPECT_EQ(read((dir / "big.png").string()).error(), "too large");
    EXPECT_EQ(*read((dir / "empty.gif").string()), "data:image/gif;base64,");
    // System errors read as the OS message followed by "(os error N)": 2 for a missing file and 21
    // for a directory.
    EXPECT_EQ(read((dir / "missing.png").string()).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read((dir / "folder.png").string()).error(), "Is a directory (os error 21)");
  }
}

}  // namespace
