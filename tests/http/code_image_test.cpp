// The sign-in code image: a real PNG of the code that the session keeps in GetCode.
#include <gtest/gtest.h>
#include <png.h>

#include <set>

#include "host/code_image.h"
#include "http/http_site.h"

namespace kestro::testing {
namespace {

// The image's pixels as RGB, or empty when the bytes are no PNG.
std::vector<uint8_t> DecodePng(const std::string& bytes, unsigned& width, unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(CodeImage, SetsGetCodeInTheSessionAndSendsAFreshNoStorePng) {
  HttpSite web;
  Client c(web.port());
  std::set<std::string> codes;
  for (int i = 0; i < 5; ++i) {
    const Reply r = c.Get("/Manage/CODE.ASP");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.Header("Content-Type"), "image/png");
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    EXPECT_EQ(r.Has("Set-Cookie"), i == 0);  // one session throughout
    unsigned w = 0, h = 0;
    ASSERT_FALSE(DecodePng(r.body, w, h).empty());
    EXPECT_EQ(w, static_cast<unsigned>(host::kCodeImageWidth));
    EXPECT_EQ(h, static_cast<unsigned>(host::kCodeImageHeight));

    const Variant code = web.server->sessions().Get(c.session_id, kSignInCodeKey).value_or(Variant());
    ASSERT_TRUE(code.IsString());
    ASSERT_EQ(code.str().size(), 4u);
    EXPECT_EQ(code.str().find_first_not_of("0123456789"), std::string::npos);
    codes.insert(code.str());
  }
  EXPECT_GT(codes.size(), 1u);  // each image draws a new code
}

TEST(CodeImage, TheSameCodeNeverGivesTheSamePicture) {
  // The noise is random, so a picture cannot be matched against a table of known codes.
  const std::string a = host::DrawCodeImage("1234");
  const std::string b = host::DrawCodeImage("1234");
  EXPECT_NE(a, b);
  unsigned w = 0, h = 0;
  const std::vector<uint8_t> pixels = DecodePng(a, w, h);
  ASSERT_FALSE(pixels.empty());
  // Dark pixels of the digits are there, but do not fill the picture.
  size_t dark = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3)
    if (pixels[i] < 128 && pixels[i + 1] < 128 && pixels[i + 2] < 128) ++dark;
  EXPECT_GT(dark, 100u);
  EXPECT_LT(dark, pixels.size() / 3 / 2);
}

}  // namespace
}  // namespace kestro::testing
