// The regular-expression object: the ECMAScript meaning of the pages' patterns on PCRE2, the
// replacement text, literal words, and the limits that stop runaway matches.
#include <gtest/gtest.h>

#include "platform/regexp.h"
#include "platform/variant.h"
#include "support/checks.h"

namespace kestro {
namespace {

using testing::ErrorOf;

RegExp Make(std::string pattern, bool ignore_case = false, bool global = false) {
  RegExp re;
  re.Pattern = std::move(pattern);
  re.IgnoreCase = ignore_case;
  re.Global = global;
  return re;
}

TEST(RegExpTest, ReplaceFirstOrEveryMatch) {
  const struct {
    const char* pattern;
    bool ignore_case, global;
    const char* subject;
    const char* replacement;
    const char* expect;
  } cases[] = {
      {"(b+)", false, false, "abbcb", "[$1]", "a[bb]cb"},
      {"(b+)", false, true, "abbcb", "[$1]", "a[bb]c[b]"},
      {"(B)", true, true, "abcb", "<$1>", "a<b>c<b>"},
      {"(B)", false, true, "abcb", "<$1>", "abcb"},
      // An empty match is replaced at every position and the walk moves on by one character.
      {"()", false, true, "a中c", "|", "|a|中|c|"},
      {"x*", false, true, "axxb", "-", "-a--b-"},
      // "$$", "$&", an unknown group and a lone "$".
      {"(a)", false, false, "ab", "$$$&$2$", "$a$2$b"},
      {"(a)(b)?", false, true, "ab a", "[$2]", "[b] []"},
  };
  for (const auto& c : cases) {
    const RegExp re = Make(c.pattern, c.ignore_case, c.global);
    EXPECT_EQ(re.Replace(c.subject, c.replacement), c.expect) << c.pattern << " on " << c.subject;
  }
}

TEST(RegExpTest, LineTerminatorsAndEndOfText) {
  // "$" is the very end of the text, never before a final line feed.
  EXPECT_TRUE(Make("^a$").Test("a"));
  EXPECT_FALSE(Make("^a$").Test("a\n"));
  EXPECT_FALSE(Make("^a$").Test("a\r\n"));
  // "." matches neither CR nor LF, but any other character, a Chinese one included.
  EXPECT_FALSE(Make("a.b").Test("a\nb"));
  EXPECT_FALSE(Make("a.b").Test("a\rb"));
  EXPECT_TRUE(Make("^a.b$").Test("a中b"));
  // \w is ASCII letters, digits and "_" only.
  EXPECT_TRUE(Make("^\\w+$").Test("a_Z9"));
  EXPECT_FALSE(Make("^\\w+$").Test("中"));
  // A backslash before punctuation stands for the character itself.
  EXPECT_TRUE(Make("^\\<\\/\\@$").Test("</@"));
}

TEST(RegExpTest, ExecuteCountsMatches) {
  EXPECT_EQ(Make("\\d+").Execute("a1b22c333").Count(), 1u);
  const RegExpMatches all = Make("(\\d)(\\d)?", false, true).Execute("a1b22");
  ASSERT_EQ(all.Count(), 2u);
  EXPECT_EQ(all.items[0].value, "1");
  EXPECT_EQ(all.items[0].submatches[1], "");
  EXPECT_EQ(all.items[1].value, "22");
  EXPECT_EQ(all.items[1].first_index, 3u);
  EXPECT_EQ(Make("z").Execute("abc").Count(), 0u);
}

TEST(RegExpTest, LiteralWordsHaveNoPatternMeaning) {
  RegExp re;
  re.Literal = true;
  re.Global = true;
  re.IgnoreCase = true;
  re.Pattern = "a.b(";
  EXPECT_EQ(re.Replace("axb( A.B( a.b(", "[$&]"), "axb( [A.B(] [a.b(]");
}

TEST(RegExpTest, BadPatternsAndRunawayMatchesRaise) {
  EXPECT_EQ(ErrorOf([] { Make("(a").Test("a"); }), 5017);
  // Catastrophic backtracking hits the match limit.
  const std::string subject = std::string(40, 'a') + "b";
  EXPECT_EQ(ErrorOf([&] { Make("^(a+)+$").Test(subject); }), 28);
  // A group repeated a million times needs more heap than the limit allows; it fails cleanly
  // rather than exhausting memory or the stack.
  EXPECT_EQ(ErrorOf([] { Make("^(?:a|b)*c").Test(std::string(1 << 20, 'a')); }), 28);
}

TEST(RegExpTest, MalformedBytesCountAsReplacementCharacters) {
  EXPECT_EQ(Make("b", false, true)
                .Replace("a\xFF"
                         "b\xC3",
                         "B"),
            "a\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
  EXPECT_TRUE(
      Make("^a.b$").Test("a\xFF"
                         "b"));
}

TEST(RegExpTest, GlobalReplaceOverAMegabyte) {
  // 262144 matches; none may cost a pass over the whole subject (that took over a minute).
  std::string tags;
  while (tags.size() < (1u << 20))
    tags += "<p>x</p>";
  EXPECT_EQ(Make("(\\<.[^\\<]*\\>)", true, true).Replace(tags, "").size(), tags.size() / 8);
}

}  // namespace
}  // namespace kestro
