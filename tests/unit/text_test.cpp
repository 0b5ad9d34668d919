// Text helpers: UTF-16 counting and the CP936 edges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// The heap allocations made on this thread while an AllocationCount is alive: this program's
// operator new counts them, so a test sees the allocations of the code it calls and of nothing
// else.
struct AllocationCount {
  AllocationCount() : outer(active) { active = this; }
  ~AllocationCount() { active = outer; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  size_t allocations = 0;
  size_t bytes = 0;
  AllocationCount* outer;
  static thread_local AllocationCount* active;
};
thread_local AllocationCount* AllocationCount::active = nullptr;

}  // namespace

void* operator new(size_t size) {
  if (AllocationCount* count = AllocationCount::active) {
    ++count->allocations;
    count->bytes += size;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC, inlining these beside the operator new above in a ThreadSanitizer build, takes the free()
// for one of memory from new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace kestro {
namespace {

TEST(TextTest, Cp936RoundTrip) {
  const std::string s = "中文 abc 海淀区，！";
  const std::string bytes = EncodeCp936(s);
  EXPECT_EQ(bytes.substr(0, 4), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(DecodeCp936(bytes), s);
  std::string in_place = s + "\xF0\x9F\x98\x80" + std::string(40, 'x') + "文";
  const std::string expected = EncodeCp936(in_place);
  EncodeCp936InPlace(in_place);
  EXPECT_EQ(in_place, expected);
  EXPECT_EQ(expected, bytes + "&#128512;" + std::string(40, 'x') + "\xCE\xC4");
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

// Chinese text is taken four characters at a time where it can be: a run of any length, from any
// offset, with a character anywhere in it that must go one at a time (one of a single byte, one
// CP936 lacks, a malformed or cut-short one, ASCII, one of four bytes), encodes as its pieces do
// one by one, up to the text's end and with room after it.
TEST(TextTest, RunsOfChineseWithAnOddCharacterAnywhere) {
  const std::string common[] = {"文", "海", "淀", "区", "，"};
  const std::string odd[] = {
      "中", "\xE2\x82\xAC",    "\xE0\xA0\x80", "\xE0\x82\xB7", "\xED\xA0\x80", "\xE4\xB8",
      "a",  "\xF0\x9F\x98\x80"};
  size_t mismatches = 0;
  for (size_t lead = 0; lead < 4; ++lead) {
    for (size_t run = 1; run <= 9; ++run) {
      for (size_t at = 0; at < run; ++at) {
        for (const std::string& o : odd) {
          for (const std::string tail : {"", "yyyyyyyyyyyyyyyy"}) {
            std::string text(lead, 'x'), expected(lead, 'x');
            for (size_t k = 0; k < run; ++k) {
              const std::string& piece = k == at ? o : common[(k + lead) % 5];
              text += piece;
              expected += EncodeCp936(piece);
            }
            text += tail;
            expected += tail;
            if (EncodeCp936(text) != expected && ++mismatches <= 5)
              ADD_FAILURE() << lead << " + " << run << " characters, odd one at " << at;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The encoder reads ASCII sixteen bytes at a time and three-byte characters without the general
// decoder. Every character of the Basic Multilingual Plane, between Chinese and after an ASCII run
// of any length modulo sixteen, and all the characters CP936 has in one text with ASCII runs of
// every length between them, encode as the code page's own table read the other way says (the
// lowest code of a character that has two); one it lacks as its replacement.
TEST(TextTest, EveryCharacterEncodesAsTheCodePageTableSays) {
  std::vector<std::string> code_of(0x10000);  // CP936 bytes by code point; empty: none
  auto bytes = [](unsigned code) {
    return code < 0x100 ? std::string(1, static_cast<char>(code))
                        : std::string{static_cast<char>(code >> 8), static_cast<char>(code)};
  };
  for (unsigned code = 0xFFFF; code > 0; --code) {
    const std::u16string unit = ToUtf16(Cp936Char(code));
    if (unit.size() == 1) code_of[unit[0]] = bytes(code);
  }
  code_of[0] = std::string(1, '\0');
  ASSERT_EQ(code_of[0x4E2D], "\xD6\xD0");

  std::string all, all_expected;
  size_t mismatches = 0;
  for (uint32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string character = ToUtf8(std::u16string(1, static_cast<char16_t>(cp)));
    const std::string before(cp % 37, 'a'), after(cp / 37 % 19, 'b');
    const std::string text = before + "中" + character + "文" + after;
    const std::string& code = code_of[cp];
    for (bool strict : {false, true}) {
      const std::string replacement = !code.empty() ? code
                                      : strict      ? "?"
                                                    : "&#" + std::to_string(cp) + ";";
      const std::string expected = before + "\xD6\xD0" + replacement + "\xCE\xC4" + after;
      const std::string out = strict ? EncodeCp936Strict(text) : EncodeCp936(text);
      if (out != expected && ++mismatches <= 5)
        ADD_FAILURE() << "U+" << std::hex << cp << (strict ? " (strict)" : "");
    }
    if (!code.empty()) {
      all += std::string(cp % 41, 'c') + character;
      all_expected += std::string(cp % 41, 'c') + code;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(EncodeCp936(all) == all_expected) << "bytes differ";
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

// A character CP936 lacks takes more bytes as a character reference than in UTF-8; making room as
// the output grew once cost the rest of the text again after each one. However long the run, the
// encoder allocates at most twice, a buffer of the text's size and one of the result's: any
// growing or rebuilding on the way would allocate again, and more.
TEST(TextTest, LongRunsOfCharactersCp936LacksAreEncodedInBoundedMemory) {
  const struct {
    const char* name;
    std::string in, reference;
  } kinds[] = {
      {"emoji", "\xF0\x9F\x98\x80", "&#128512;"},
      {"last code point", "\xF4\x8F\xBF\xBF", "&#1114111;"},
      {"U+FFFD", "\xEF\xBF\xBD", "&#65533;"},
      {"malformed byte", "\xFF", "&#65533;"},
      {"lone surrogate", "\xED\xB0\x80", "&#65533;&#65533;&#65533;"},
      {"mixed", "\xF0\x9F\x98\x80x\xEF\xBF\xBD\xE4\xB8\xAD\xFF",
       "&#128512;x&#65533;\xD6\xD0&#65533;"},
  };
  for (const auto& kind : kinds) {
    for (size_t n : {1000, 10000, 100000}) {
      SCOPED_TRACE(std::string(kind.name) + " x " + std::to_string(n));
      std::string text, expect, strict;
      for (size_t k = 0; k < n; ++k) {
        text += kind.in;
        expect += kind.reference;
        strict += EncodeCp936Strict(kind.in);
      }
      for (bool references : {true, false}) {
        std::string out;
        AllocationCount count;
        out = references ? EncodeCp936(text) : EncodeCp936Strict(text);
        EXPECT_LE(count.allocations, 2u);
        EXPECT_LE(count.bytes, text.size() + out.size() + 2);
        EXPECT_TRUE(out == (references ? expect : strict)) << "bytes differ";
      }
    }
  }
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
