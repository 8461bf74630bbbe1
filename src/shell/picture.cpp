/*
 * Turns a page picture into a smaller one. The PNG bytes are decoded to packed 8-bit RGB, and a
 * rectangle given in CSS pixels is mapped onto picture pixels using the ratio of picture width to
 * page CSS width. That cut is area-averaged down to at most a given width and encoded again as PNG
 * in memory. cut_and_scale_picture runs these steps in that order, and each failure comes back as
 * a sentence naming the stage that failed.
 */
#include "shell/picture.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

namespace {

// Truncates toward zero. NaN and non-positive values give 0, because `!(v > 0)` is also true for
// NaN, and values at or above the uint32 maximum give that maximum.
uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

std::string stage_failed(const char* stage, const std::string& error) {
  return std::string("The picture could not be ") + stage + ": " + error;
}

struct PngError {
  char text[256] = {};
};

// libpng error hook: copies the message, cut to 255 characters, into the PngError passed at
// creation, then jumps back to the setjmp in encode_png_rgb.
void on_png_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->text, sizeof e->text, "%s", message);
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// libpng write hook: appends every chunk to the vector registered as the io pointer, so the whole
// PNG builds up in memory; flushing then has nothing to do.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void flush_nothing(png_structp) {}

}  // namespace

// Example: a picture 2000 wide of a page 1000 CSS wide gives scale 2. Rect x=10, y=20, w=100.4,
// h=50 gives left 20, right ceil(220.8)=221, top 40, bottom 140, so the cut is 201x100. With
// max_width 100 the output is 100 x (100*100/201 = 49).
std::optional<PixelCut> css_rect_to_pixel_cut(CssRect rect, double css_width, uint32_t max_width, uint32_t picture_width,
                                              uint32_t picture_height) {
  double W = picture_width, H = picture_height;
  double scale = W / css_width;
  // Rejects rects under one CSS pixel, NaN sizes, and a zero, negative or NaN css_width (scale
  // becomes infinite, negative or NaN).
  if (!(rect.width >= 1) || !(rect.height >= 1) || !std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  // Clamping trims a rect that sticks out of the picture; one lying wholly outside collapses to an
  // empty span and is rejected below.
  auto clamp = [](double v, double hi) { return std::min(hi, std::max(0.0, v)); };
  // Edges round outward (floor for starts, ceil for ends), so partly covered pixels stay in the
  // cut.
  uint32_t left = saturate_u32(std::floor(clamp(rect.x * scale, W)));
  uint32_t right = saturate_u32(std::ceil(clamp((rect.x + rect.width) * scale, W)));
  uint32_t top = saturate_u32(std::floor(clamp(rect.y * scale, H)));
  uint32_t bottom = saturate_u32(std::ceil(clamp((rect.y + rect.height) * scale, H)));
  if (!(top < bottom) || !(left < right)) return std::nullopt;
  PixelCut cut;
  cut.x = left;
  cut.y = top;
  cut.width = right - left;
  cut.height = bottom - top;
  if (cut.width > max_width) {
    cut.out_width = max_width;
    // The 64-bit product cannot overflow; the aspect is kept, rounded down, with at least one row.
    uint64_t h = static_cast<uint64_t>(cut.height) * max_width / cut.width;
    cut.out_height = static_cast<uint32_t>(std::max<uint64_t>(1, h));
  } else {
    cut.out_width = cut.width;
    cut.out_height = cut.height;
  }
  return cut;
}

Result<RgbPicture> decode_png_rgb(std::span<const uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return fail(stage_failed("read", image.message[0] ? image.message : "not a PNG picture"));
  // The format must be set before PNG_IMAGE_SIZE, which sizes the buffer at 3 bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  RgbPicture out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(static_cast<size_t>(PNG_IMAGE_SIZE(image)));
  // Transparent pixels are laid on white, as a screen shows them.
  png_color white = {255, 255, 255};
  if (!png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail(stage_failed("read", why));
  }
  return out;
}

// Precondition: the cut lies inside the source and both output sizes are nonzero. Each output
// pixel covers a fractional source span, and partly covered source pixels count by their overlap.
// With width 3 and out_width 2 (sx 1.5), output 0 weighs source 0 by 1 and source 1 by 0.5.
RgbPicture scale_area(const RgbPicture& source, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                      uint32_t out_width, uint32_t out_height) {
  RgbPicture out;
  out.width = out_width;
  out.height = out_height;
  out.pixels.assign(static_cast<size_t>(out_width) * out_height * 3, 0);
  double sx = static_cast<double>(width) / out_width;
  double sy = static_cast<double>(height) / out_height;
  size_t stride = static_cast<size_t>(source.width) * 3;
  for (uint32_t oy = 0; oy < out_height; ++oy) {
    double fy0 = oy * sy, fy1 = (oy + 1) * sy;
    for (uint32_t ox = 0; ox < out_width; ++ox) {
      double fx0 = ox * sx, fx1 = (ox + 1) * sx;
      double sum[3] = {0, 0, 0};
      double area = 0;
      // Starts at the first row the span touches; the `< height` test stops float rounding from
      // reading past the cut.
      for (uint32_t yy = static_cast<uint32_t>(fy0); yy < height && yy < fy1; ++yy) {
        double wy = std::min<double>(yy + 1, fy1) - std::max<double>(yy, fy0);
        if (wy <= 0) continue;
        const uint8_t* row = source.pixels.data() + (y0 + yy) * stride;
        for (uint32_t xx = static_cast<uint32_t>(fx0); xx < width && xx < fx1; ++xx) {
          double wx = std::min<double>(xx + 1, fx1) - std::max<double>(xx, fx0);
          if (wx <= 0) continue;
          const uint8_t* p = row + (x0 + xx) * 3;
          double w = wx * wy;
          sum[0] += p[0] * w;
          sum[1] += p[1] * w;
          sum[2] += p[2] * w;
          area += w;
        }
      }
      uint8_t* o = out.pixels.data() + (static_cast<size_t>(oy) * out_width + ox) * 3;
      // Rounds to nearest; a pixel with no covered area stays black.
      for (int c = 0; c < 3; ++c) o[c] = area > 0 ? static_cast<uint8_t>(std::lround(sum[c] / area)) : 0;
    }
  }
  return out;
}

Result<std::vector<uint8_t>> encode_png_rgb(const RgbPicture& picture) {
  std::vector<uint8_t> out;
  PngError error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (!png) return fail("The picture could not be encoded");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("The picture could not be encoded");
  }
  // The landing point for on_png_error; the write struct is freed there and the copied text is
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(stage_failed("encoded", error.text));
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);  // 96 dots per inch
  png_write_info(png, info);
  for (uint32_t y = 0; y < picture.height; ++y)
    png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + static_cast<size_t>(y) * picture.width * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Result<std::vector<uint8_t>> cut_and_scale_picture(std::span<const uint8_t> png, CssRect rect, double css_width,
                                                   uint32_t max_width) {
  auto picture = TRY(decode_png_rgb(png));
  auto cut = css_rect_to_pixel_cut(rect, css_width, max_width, picture.width, picture.height);
  // Also reached for a rect under one CSS pixel or an unusable css_width.
  if (!cut) return fail("The rectangle lies outside the window");
  if (cut->out_width == 0 || cut->out_height == 0) return fail(stage_failed("scaled", "the output size is zero"));
  auto scaled = scale_area(picture, cut->x, cut->y, cut->width, cut->height, cut->out_width, cut->out_height);
  return encode_png_rgb(scaled);
}
