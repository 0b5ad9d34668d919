// Drawing the sign-in code image and writing it as a palette PNG with libpng.
//
// The picture is served for every sign-in form and to anyone who asks, so it is made cheaply: the
// pixels are palette indices in one array on the stack, the random numbers come from a small
// generator seeded once per picture from the secure source, and zlib stores the rows uncompressed
// (random speckles do not compress, and a stored block costs nothing to make).
#include "host/code_image.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <stdexcept>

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

// The palette, drawn anew for each picture: light shades for the background speckle, a colour for
// each line and each digit, and mid shades for the dots over everything.
constexpr int kBackgroundShades = 32;
constexpr int kLines = 3;
constexpr int kDotShades = 16;
constexpr int kFirstLine = kBackgroundShades;
constexpr int kFirstDigit = kFirstLine + kLines;
constexpr int kFirstDot = kFirstDigit + 4;
constexpr int kPaletteSize = kFirstDot + kDotShades;

// xoshiro256**: fast, and unpredictable enough for noise once seeded from the secure source.
class Noise {
 public:
  Noise() {
    FillSecureRandom(s_, sizeof s_);
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
  }
  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Uniform in [lo, hi]: the high 32 bits scaled, which is even enough for noise.
  int Uniform(int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo + 1);
    return lo + static_cast<int>(((Next() >> 32) * span) >> 32);
  }
  uint8_t Byte(int lo, int hi) { return static_cast<uint8_t>(Uniform(lo, hi)); }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Palette indices, row by row.
class Canvas {
 public:
  Canvas() : rows_{} {}
  void Set(int x, int y, uint8_t index) {
    if (x < 0 || y < 0 || x >= kCodeImageWidth || y >= kCodeImageHeight) return;
    rows_[y][x] = index;
  }
  uint8_t* Row(int y) { return rows_[y].data(); }

 private:
  std::array<std::array<uint8_t, kCodeImageWidth>, kCodeImageHeight> rows_;
};

void Draw(const std::string& code, Noise& noise, Canvas& canvas, png_color* palette) {
  auto shade = [&](int at, int lo, int hi) {
    palette[at] = {noise.Byte(lo, hi), noise.Byte(lo, hi), noise.Byte(lo, hi)};
  };
  for (int i = 0; i < kBackgroundShades; ++i)
    shade(i, 205, 255);
  for (int i = 0; i < kLines; ++i)
    shade(kFirstLine + i, 90, 180);
  for (int i = 0; i < 4; ++i)
    shade(kFirstDigit + i, 0, 120);
  for (int i = 0; i < kDotShades; ++i)
    shade(kFirstDot + i, 0, 200);

  // A speckled light background: five bits of a random word per pixel.
  for (int y = 0; y < kCodeImageHeight; ++y) {
    for (int x = 0; x < kCodeImageWidth; x += 12) {
      uint64_t bits = noise.Next();
      for (int k = 0; k < 12 && x + k < kCodeImageWidth; ++k, bits >>= 5)
        canvas.Set(x + k, y, static_cast<uint8_t>(bits % kBackgroundShades));
    }
  }

  // Lines behind the digits.
  for (int n = 0; n < kLines; ++n) {
    const int x0 = noise.Uniform(0, kCodeImageWidth / 3);
    const int y0 = noise.Uniform(0, kCodeImageHeight - 1);
    const int x1 = noise.Uniform(2 * kCodeImageWidth / 3, kCodeImageWidth - 1);
    const int y1 = noise.Uniform(0, kCodeImageHeight - 1);
    for (int x = x0; x <= x1; ++x)
      canvas.Set(x, y0 + (y1 - y0) * (x - x0) / (x1 - x0 == 0 ? 1 : x1 - x0),
                 static_cast<uint8_t>(kFirstLine + n));
  }

  // The digits, each shifted a little and in its own dark colour.
  const int left = (kCodeImageWidth - 4 * kGlyphWidth - 3 * 4) / 2;
  for (size_t i = 0; i < code.size() && i < 4; ++i) {
    if (code[i] < '0' || code[i] > '9') continue;
    const auto& glyph = kDigits[code[i] - '0'];
    const int ox = left + static_cast<int>(i) * (kGlyphWidth + 4) + noise.Uniform(-1, 1);
    const int oy = (kCodeImageHeight - kGlyphHeight) / 2 + noise.Uniform(-3, 3);
    const uint8_t colour = static_cast<uint8_t>(kFirstDigit + i);
    for (int row = 0; row < 7; ++row) {
      // A slight slant: some rows move one pixel sideways.
      const int slant = noise.Uniform(0, 3) == 0 ? noise.Uniform(-1, 1) : 0;
      for (int col = 0; col < 5; ++col) {
        if (!(glyph[row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            canvas.Set(ox + col * kScale + dx + slant, oy + row * kScale + dy, colour);
      }
    }
  }

  // Dots over everything.
  for (int n = 0; n < kCodeImageWidth * kCodeImageHeight / 12; ++n) {
    const uint64_t r = noise.Next();
    canvas.Set(static_cast<int>((r & 0xFFFF) * kCodeImageWidth >> 16),
               static_cast<int>(((r >> 16) & 0xFFFF) * kCodeImageHeight >> 16),
               static_cast<uint8_t>(kFirstDot + (r >> 32) % kDotShades));
  }
}

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void NoFlush(png_structp) {}

// Writes the picture into `out`; false when libpng failed (it reports by a long jump back here,
// so this frame holds nothing that needs destroying).
bool WritePng(Canvas& canvas, const png_color* palette, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, kCodeImageWidth, kCodeImageHeight, 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, kPaletteSize);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 0);
  png_set_compression_mem_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < kCodeImageHeight; ++y)
    png_write_row(png, canvas.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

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
  Noise noise;
  Canvas canvas;
  png_color palette[kPaletteSize];
  Draw(code, noise, canvas, palette);
  std::string png;
  png.reserve(2048);
  if (!WritePng(canvas, palette, &png)) throw std::runtime_error("writing the code image failed");
  return png;
}

}  // namespace kestro::host
