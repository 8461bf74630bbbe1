// Pictures: cutting a rectangle given in CSS pixels out of a page picture and scaling it down,
// with libpng and an area-averaging scaler of our own. Output: 24-bit RGB PNG, 96 dots per inch.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "shell/page_services.h"

struct PixelCut {
  uint32_t out_width = 0, out_height = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

std::optional<PixelCut> css_rect_to_pixel_cut(CssRect rect, double css_width, uint32_t max_width, uint32_t picture_width,
                                              uint32_t picture_height);

Result<std::vector<uint8_t>> cut_and_scale_picture(std::span<const uint8_t> png, CssRect rect, double css_width,
                                                   uint32_t max_width);

// Decoded 8-bit RGB pixels, rows top-down.
struct RgbPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
Result<RgbPicture> decode_png_rgb(std::span<const uint8_t> png);
// Scales (down or to the same size) by averaging the source area each output pixel covers.
RgbPicture scale_area(const RgbPicture& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      uint32_t out_width, uint32_t out_height);
Result<std::vector<uint8_t>> encode_png_rgb(const RgbPicture& picture);
