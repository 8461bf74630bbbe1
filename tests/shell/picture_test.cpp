// Cutting a CSS rectangle out of a page picture and scaling it down.
#include <gtest/gtest.h>

#include "shell/picture.h"

namespace {

// Builds a w×h RGB picture whose bytes repeat a ramp of values, then returns its PNG encoding. The
// result of encode_png_rgb is dereferenced without a check, so the tests need encoding to succeed.
std::vector<uint8_t> make_png(uint32_t w, uint32_t h) {
  RgbPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>(i % 251);
  return *encode_png_rgb(p);
}

// Reads a big-endian 32-bit number at `at`.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  // Example: the bytes 00 00 06 20 at `at` give 0x620, which is 1568.
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

TEST(PixelCut, CssRectanglesInPicturePixels) {
  struct Case {
    CssRect rect;
    double css_width;
    uint32_t max_width, pw, ph;
    std::optional<PixelCut> cut;
  };
  // Each case gives the rectangle, the page width in CSS pixels, the widest output allowed, the
  // picture size and the expected cut or nullopt. In the clamped case, x 900 width 500 at scale 1
  // would reach 1400, so the cut stops at the 1000-pixel edge and is 100 wide. In the 3136-wide
  // case, the 1568 limit halves the output to 1568 by 50. The 10000 by 1 case still keeps one row
  // at 100 wide.
  const Case cases[] = {
      // Twice as many pixels as CSS pixels: x 10.2 .. 30.2 becomes 20 .. 61.
      {{10.2, 0, 20, 10}, 500, 5000, 1000, 500, PixelCut{41, 20, 20, 0, 41, 20}},
      {{0, 0, 0.5, 10}, 500, 5000, 1000, 500, std::nullopt},              // narrower than one CSS pixel
      {{0, 0, 10, 10}, 0, 5000, 1000, 500, std::nullopt},                 // infinite scale
      {{0, 0, 10, 10}, 1e308 * 10, 5000, 1000, 500, std::nullopt},        // zero scale
      {{900, 0, 500, 10}, 1000, 5000, 1000, 500, PixelCut{100, 10, 900, 0, 100, 10}},  // clamped
      {{1200, 0, 50, 10}, 1000, 5000, 1000, 500, std::nullopt},           // wholly to the right
      {{0, 600, 50, 10}, 1000, 5000, 1000, 500, std::nullopt},            // wholly below
      {{0, 0, 3136, 100}, 3136, 1568, 3136, 100, PixelCut{1568, 50, 0, 0, 3136, 100}},
      {{0, 0, 1000, 100}, 1000, 1568, 1000, 100, PixelCut{1000, 100, 0, 0, 1000, 100}},
      {{0, 0, 10000, 1}, 10000, 100, 10000, 1, PixelCut{100, 1, 0, 0, 10000, 1}},
  };
  for (const auto& c : cases) {
    auto cut = css_rect_to_pixel_cut(c.rect, c.css_width, c.max_width, c.pw, c.ph);
    // Prints the rectangle's x and width so a failing case can be told apart.
    ASSERT_EQ(cut.has_value(), c.cut.has_value()) << c.rect.x << "," << c.rect.width;
    if (!cut) continue;
    EXPECT_EQ(std::tie(cut->out_width, cut->out_height, cut->x, cut->y, cut->width, cut->height),
              std::tie(c.cut->out_width, c.cut->out_height, c.cut->x, c.cut->y, c.cut->width, c.cut->height));
  }
}

TEST(CutAndScale, SizesFormatAndFailures) {
  struct Case {
    uint32_t w, h, max_width;
    uint32_t ew, eh;
  };
  // Each case cuts the whole picture at one picture pixel per CSS pixel and gives the size
  // expected after limiting the width to max_width.
  const Case cases[] = {{3136, 100, 1568, 1568, 50}, {1000, 100, 1568, 1000, 100}, {10000, 1, 100, 100, 1}};
  for (const auto& c : cases) {
    auto png = make_png(c.w, c.h);
    auto out = cut_and_scale_picture(png, CssRect{0, 0, double(c.w), double(c.h)}, c.w, c.max_width);
    ASSERT_TRUE(out) << out.error();
    // IHDR: width, height, 8 bits, colour type 2 (RGB, no alpha).
    EXPECT_EQ(be32(*out, 16), c.ew);
    EXPECT_EQ(be32(*out, 20), c.eh);
    EXPECT_EQ((*out)[24], 8);
    EXPECT_EQ((*out)[25], 2);
    // pHYs: 3780 pixels a metre both ways (96 dots per inch).
    std::string bytes(out->begin(), out->end());
    // The chunk type is found as text, and its data starts right after it: x density first, then y
    // density.
    size_t phys = bytes.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(be32(*out, phys + 4), 3780u);
    EXPECT_EQ(be32(*out, phys + 8), 3780u);
  }
  auto png = make_png(100, 100);
  EXPECT_EQ(cut_and_scale_picture(png, CssRect{200, 0, 10, 10}, 100, 50).error(), "The rectangle lies outside the window");
  std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  auto bad = cut_and_scale_picture(junk, CssRect{0, 0, 10, 10}, 100, 50);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("The picture could not be read: ")) << bad.error();
}

TEST(CutAndScale, AveragesTheAreaItShrinks) {
  RgbPicture p;
  p.width = 2;
  p.height = 1;
  p.pixels = {0, 0, 0, 200, 100, 50};
  // Two pixels shrink to one, and each channel is the mean: (0+200)/2 = 100, (0+100)/2 = 50,
  // (0+50)/2 = 25.
  auto scaled = scale_area(p, 0, 0, 2, 1, 1, 1);
  EXPECT_EQ(scaled.pixels, (std::vector<uint8_t>{100, 50, 25}));
}
