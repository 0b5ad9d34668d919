// Text helpers: UTF-16 counting and the CP936 edges.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace kestro {
namespace {

TEST(TextTest, Cp936RoundTrip) {
  const std::string s = "中文 abc 海淀区，！";
  const std::string bytes = EncodeCp936(s);
  EXPECT_EQ(bytes.substr(0, 4), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(DecodeCp936(bytes), s);
}

// ASCII runs are copied eight bytes at a time: a character after a run of any length, at any
// offset from the run's start, is still encoded, and NUL and DEL stay as they are.
TEST(TextTest, AsciiRunsOfEveryLengthAroundOtherCharacters) {
  for (size_t before = 0; before <= 17; ++before) {
    for (size_t after = 0; after <= 9; ++after) {
      SCOPED_TRACE(std::to_string(before) + " + " + std::to_string(after));
      std::string text(before, 'x');
      text += "中";
      text.append(after, '\x7F');
      text += "\xF0\x9F\x98\x80";
      text += std::string(1, '\0');
      std::string expect(before, 'x');
      expect += "\xD6\xD0";
      expect.append(after, '\x7F');
      expect += "&#128512;";
      expect += std::string(1, '\0');
      EXPECT_EQ(EncodeCp936(text), expect);
    }
  }
}

// A malformed byte becomes U+FFFD, which CP936 lacks, and the bytes after it are read again.
TEST(TextTest, MalformedUtf8IsReplacedByteByByte) {
  const std::string r = "&#65533;";
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xE0\x80\xAF", r + r + r},  // overlong
      {"a\xE4\xB8", "a" + r + r},   // cut short at the end
      {"\xE4\xB8"
       "a\xE4\xB8\xAD",
       r + r + "a\xD6\xD0"},                     // cut short, then whole
      {"\x80\xBF", r + r},                       // lone continuation bytes
      {"\xC3\xA9\xE2\x82\xAC", "\xA8\xA6\x80"},  // two- and three-byte, one code each
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncodeCp936(c.in), c.out);
}

TEST(TextTest, UnrepresentableCharacters) {
  EXPECT_EQ(EncodeCp936("a\xF0\x9F\x98\x80"
                        "b"),
            "a&#128512;b");
  EXPECT_EQ(EncodeCp936Strict("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(DecodeCp936("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(DecodeCp936("a\xD6"), "a\xEF\xBF\xBD");  // a lead byte with nothing after it
  const auto units = Cp936Units("a中\xF0\x9F\x98\x80");
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0], 97);
  EXPECT_EQ(units[1], static_cast<int16_t>(0xD6D0));
  EXPECT_EQ(units[2], 63);
  EXPECT_EQ(units[3], 63);
  EXPECT_EQ(Cp936Char(0xB0A1), "啊");
}

TEST(TextTest, PositionsCountUtf16Units) {
  EXPECT_EQ(Utf16Length("中文abc"), 5u);
  EXPECT_EQ(Mid("中文abc", 2, 2), "文a");
  EXPECT_EQ(Left("中文abc", 1), "中");
  EXPECT_EQ(InStr("中文abc", "b"), 4u);
  EXPECT_EQ(InStr("abc", "z"), 0u);
  EXPECT_EQ(InStrIgnoreCase("Content-Disposition: NAME=\"x\"", "name=\""), 22u);
}

TEST(TextTest, Escapes) {
  EXPECT_EQ(HtmlEncode("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
  EXPECT_EQ(ScriptStringEscape("it's\\\r\n</script>"), "it\\'s\\\\\\r\\n\\x3C/script>");
  EXPECT_EQ(UrlEncodeCp936("?action=usertousu"), "%3Faction%3Dusertousu");
  EXPECT_EQ(UrlEncodeCp936("中 a"), "%D6%D0+a");
  EXPECT_EQ(PercentDecode("a+b%41%zz%4"), "a bA%zz%4");
  EXPECT_EQ(LCase("ABC中ＡＢ"), "abc中ａｂ");
}

}  // namespace
}  // namespace kestro
