// Drawing the sign-in code image with libpng's simplified writer.
#include "host/code_image.h"

#include <png.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "host/secure_random.h"

namespace kestro::host {

namespace {

// 5x7 digit glyphs, one row per byte, bit 4 the leftmost column.
constexpr std::array<std::array<uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
}};

// Each glyph pixel becomes a 2x2 block, so a digit covers 10 by 14 pixels. Four digits with
// 4-pixel gaps take 52 of the 64 columns; a scale of 3 would need 72.
constexpr int kScale = 2;
constexpr int kGlyphWidth = 5 * kScale;
constexpr int kGlyphHeight = 7 * kScale;

// Packed RGB triples, top row first, with no padding between rows. DrawCodeImage relies on this
// layout when it gives libpng a row stride of 0.
class Canvas {
 public:
  Canvas() : pixels_(kCodeImageWidth * kCodeImageHeight * 3) {}

  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Points outside the image are dropped, so callers may shift and slant shapes without checking
    // the edges.
    if (x < 0 || y < 0 || x >= kCodeImageWidth || y >= kCodeImageHeight) return;
    uint8_t* p = &pixels_[(y * kCodeImageWidth + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  const uint8_t* data() const { return pixels_.data(); }

 private:
  std::vector<uint8_t> pixels_;
};

}  // namespace

// The result is text, so leading zeros survive, as in "0042". Eight bytes are drawn at a time, and
// eight more only when rejections leave fewer than four digits; a byte of 137 gives '7'.
std::string RandomCode() {
  std::string code;
  while (code.size() < 4) {
    unsigned char bytes[8];
    FillSecureRandom(bytes, sizeof bytes);
    for (unsigned char b : bytes) {
      // 250 is the largest multiple of 10 below 256: rejecting the rest keeps the digits even.
      if (b < 250 && code.size() < 4) code += static_cast<char>('0' + b % 10);
    }
  }
  return code;
}

std::string DrawCodeImage(const std::string& code) {
  uint64_t seed = 0;
  FillSecureRandom(&seed, sizeof seed);
  // This generator only decides how the picture looks; it has no part in choosing the code.
  std::mt19937_64 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto byte = [&](int lo, int hi) { return static_cast<uint8_t>(uniform(lo, hi)); };

  Canvas canvas;
  // A speckled light background.
  for (int y = 0; y < kCodeImageHeight; ++y)
    for (int x = 0; x < kCodeImageWidth; ++x)
      canvas.Set(x, y, byte(205, 255), byte(205, 255), byte(205, 255));

  // Lines behind the digits.
  for (int n = 0; n < 3; ++n) {
    const int x0 = uniform(0, kCodeImageWidth / 3), y0 = uniform(0, kCodeImageHeight - 1);
    // The start lies in columns 0 to 21 and the end in 42 to 63, so each line crosses at least the
    // middle of the image.
    const int x1 = uniform(2 * kCodeImageWidth / 3, kCodeImageWidth - 1);
    const int y1 = uniform(0, kCodeImageHeight - 1);
    const uint8_t r = byte(90, 180), g = byte(90, 180), b = byte(90, 180);
    // One pixel per column, its height interpolated: from (10, 4) to (50, 20), column 30 gets 4 +
    // 16 * 20 / 40 = 12.
    for (int x = x0; x <= x1; ++x)
      canvas.Set(x, y0 + (y1 - y0) * (x - x0) / (x1 - x0 == 0 ? 1 : x1 - x0), r, g, b);
  }

  // The digits, each shifted a little and in its own dark colour.
  const int left = (kCodeImageWidth - 4 * kGlyphWidth - 3 * 4) / 2;
  for (size_t i = 0; i < code.size() && i < 4; ++i) {
    // A skipped character still uses up its slot, because the position comes from i. The test also
    // keeps the index into kDigits within 0 to 9.
    if (code[i] < '0' || code[i] > '9') continue;
    const auto& glyph = kDigits[code[i] - '0'];
    const int ox = left + static_cast<int>(i) * (kGlyphWidth + 4) + uniform(-1, 1);
    const int oy = (kCodeImageHeight - kGlyphHeight) / 2 + uniform(-3, 3);
    const uint8_t r = byte(0, 120), g = byte(0, 120), b = byte(0, 120);
    for (int row = 0; row < 7; ++row) {
      // A slight slant: some rows move one pixel sideways.
      const int slant = uniform(0, 3) == 0 ? uniform(-1, 1) : 0;
      for (int col = 0; col < 5; ++col) {
        // Bit 4 is column 0, so a row of 0x11 lights columns 0 and 4.
        if (!(glyph[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            canvas.Set(ox + col * kScale + dx + slant, oy + row * kScale + dy, r, g, b);
      }
    }
  }

  // Dots over everything.
  for (int n = 0; n < kCodeImageWidth * kCodeImageHeight / 12; ++n)
    canvas.Set(uniform(0, kCodeImageWidth - 1), uniform(0, kCodeImageHeight - 1), byte(0, 200),
               byte(0, 200), byte(0, 200));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kCodeImageWidth;
  image.height = kCodeImageHeight;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Without a buffer, this call only reports the size needed; the second call, with the same image
  // and pixels, does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, canvas.data(), 0, nullptr))
    throw std::runtime_error("png_image_write_to_memory failed");
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, canvas.data(), 0, nullptr))
    throw std::runtime_error("png_image_write_to_memory failed");
  png.resize(size);
  png_image_free(&image);
  return png;
}

}  // namespace kestro::host
