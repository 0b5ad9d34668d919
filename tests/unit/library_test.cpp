// The common function library on a page object: results, written-back parameters, error-log
// lines, the page stop, and the public page's shared counter.
#include <gtest/gtest.h>

#include "Post/Post.h"
#include "memory_host.h"
#include "platform/text.h"

namespace kestro {
namespace {

using testing::BarePage;
using testing::MemoryHost;
using testing::StopsPage;
using testing::Text;
using testing::WriteBytes;

TEST(InSqlTest, CleansValues) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    Variant in;
    const char* expect;
  } cases[] = {
      {Variant::Null(), ""},
      {Variant(), ""},
      {Variant(12), "12"},
      {Variant("it's"), "its"},
      {Variant("one\r\ntwo\nthree\r"), "one<br>\ntwo\nthree<br>"},
      {Variant("\"\\\xEF\xBC\x87\t"), "\"\\\xEF\xBC\x87\t"},  // full-width apostrophe stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(page.InSql(c.in)), c.expect);
  EXPECT_TRUE(host.LogLines().empty());
  // A value without a text form is logged and gives Empty.
  EXPECT_TRUE(page.InSql(Variant(VariantArray{Variant(1)})).IsEmpty());
  ASSERT_EQ(host.LogLines().size(), 1u);
  EXPECT_EQ(host.LogLines()[0], "\\Manage\\bare.asp, InSql: Type mismatch");
}

TEST(AlertTest, WritesTwoScriptsAndStopsThePage) {
  const struct {
    Variant url, mess;
    const char* expect;
  } cases[] = {
      {Variant("?action=flei"), Variant("添加成功"),
       "<script>alert('添加成功');</script><script>window.location.href='?action=flei';</script>"},
      {Variant(""), Variant("获取参数错误"),
       "<script>alert('获取参数错误');</script>"
       "<script>window.location.href='javascript:history.back(1)';</script>"},
      {Variant(), Variant("x"),
       "<script>alert('x');</script>"
       "<script>window.location.href='javascript:history.back(1)';</script>"},
      // Messages held with real line feeds come out as the script escape; an apostrophe, a
      // backslash or "<" can no longer end the string or the script.
      {Variant("a'b"), Variant("用户名错误\n请重试"),
       "<script>alert('用户名错误\\n请重试');</script>"
       "<script>window.location.href='a\\'b';</script>"},
      {Variant(""), Variant("x</script>\\'"),
       "<script>alert('x\\x3C/script>\\\\\\'');</script>"
       "<script>window.location.href='javascript:history.back(1)';</script>"},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    BarePage page(host.context);
    host.scope.response.Write("before");
    EXPECT_TRUE(StopsPage([&] { page.Alert(c.url, c.mess); }));
    EXPECT_TRUE(host.scope.response.ended());
    host.scope.response.Write("after");  // nothing written after the stop is sent
    EXPECT_EQ(host.scope.response.body(), std::string("before") + c.expect);
    EXPECT_TRUE(host.LogLines().empty());
  }
}

TEST(AlertTest, StopsThePageEvenWhenWritingFails) {
  MemoryHost host;
  host.scope.context.response = nullptr;
  BarePage page(host.context);
  EXPECT_TRUE(StopsPage([&] { page.Alert(Variant(""), Variant("x")); }));
  ASSERT_EQ(host.LogLines().size(), 1u);
  EXPECT_EQ(host.LogLines()[0].rfind("\\Manage\\bare.asp, Alert: ", 0), 0u);
}

TEST(ChkBadWords2Test, RefusesMessagesWithAForbiddenWord) {
  const std::string refusal =
      "<Script "
      "Language=JavaScript>alert('对不起，您发布的信息中包含本站不允许的内容！');history.go(-1);"
      "</Script>";
  const struct {
    const char* list;
    const char* message;
    bool refused;
  } cases[] = {
      {"", "anything", false},
      {"spam", "buy SPAM now", true},
      {"Spam", "buy spam now", true},  // the entry is lower-cased too
      {"spam|", "hello", false},       // empty entries match nothing
      {"|spam||", "hello", false},
      {"ham|广告", "这是广告", true},
      {"spam", "", false},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    BarePage page(host.context);
    page.BadWords = Variant(c.list);
    const bool stopped = StopsPage([&] { page.ChkBadWords2(Variant(c.message)); });
    EXPECT_EQ(stopped, c.refused) << c.list << " / " << c.message;
    EXPECT_EQ(host.scope.response.body(), c.refused ? refusal : "");
  }
  MemoryHost host;
  BarePage page(host.context);
  page.BadWords = Variant("spam");
  EXPECT_FALSE(StopsPage([&] { page.ChkBadWords2(Variant::Null()); }));
  // A Null list lets the message pass, with one log line.
  page.BadWords = Variant::Null();
  EXPECT_FALSE(StopsPage([&] { page.ChkBadWords2(Variant("spam")); }));
  ASSERT_EQ(host.LogLines().size(), 1u);
  EXPECT_EQ(host.LogLines()[0].rfind("\\Manage\\bare.asp, ChkBadWords2: ", 0), 0u);
}

TEST(ChkBadWordTest, BlanksOutWordsWithoutRegardToCase) {
  MemoryHost host;
  BarePage page(host.context);
  page.BadWords = Variant("bad|广告|");
  Variant s("A BAD day, bad 广告!");
  // Each word becomes as many blanks as it has characters; the rest keeps its case.
  const std::string expect =
      std::string("A").append(5, ' ').append("day,").append(7, ' ').append("!");
  EXPECT_EQ(Text(page.ChkBadWord(s)), expect);
  EXPECT_EQ(Text(s), expect);
  // No entries: the value comes back as it was passed.
  page.BadWords = Variant("");
  Variant n(5);
  EXPECT_TRUE(SameValue(page.ChkBadWord(n), Variant(5)));
  // A Null text with entries fails, logged, and stays Null.
  page.BadWords = Variant("x");
  Variant null_text = Variant::Null();
  EXPECT_TRUE(page.ChkBadWord(null_text).IsEmpty());
  EXPECT_TRUE(null_text.IsNull());
  EXPECT_EQ(host.LogLines().size(), 1u);
}

TEST(ChkBadWordTest, PublicPageCountsWithItsVariableI) {
  MemoryHost host({}, "/");
  Post page(host.context);
  page.BadWords = Variant("a|b|c");
  Variant s("abcd");
  EXPECT_EQ(Text(page.ChkBadWord(s)), "   d");
  EXPECT_TRUE(SameValue(page.i, Variant(3)));
}

TEST(NoHtmlTest, ReplacesTagsByBlanks) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    const char* in;
    const char* expect;
  } cases[] = {
      {"<p>Hi</p><b>there</b>", " Hi  there "},
      {"<p>Hi<b>there</b></p>", " Hi there  "},
      {"a < b > c", "a   c"},  // everything from "<" to the last ">" before the next "<"
      {"x > y", "x > y"},
      {"<a href='x'>\nlink</A>", " \nlink "},
      {"<\nb>", "<\nb>"},  // "." does not match a line break
      {"", ""},
  };
  for (const auto& c : cases) {
    Variant s(c.in);
    EXPECT_EQ(Text(page.noHTML(s)), c.expect) << c.in;
    EXPECT_EQ(Text(s), c.expect);
  }
  Variant null_text = Variant::Null();
  EXPECT_TRUE(page.noHTML(null_text).IsEmpty());
  EXPECT_EQ(host.LogLines().size(), 1u);
}

TEST(NoHtmlTest, MegabyteInputs) {
  MemoryHost host;
  BarePage page(host.context);
  std::string tags;
  while (tags.size() < (1u << 20))
    tags += "<p>x</p>";
  Variant s(tags);
  const Variant r = page.noHTML(s);
  ASSERT_TRUE(r.IsString());
  EXPECT_EQ(r.str().size(), tags.size() / 8 * 3);  // " x " for each "<p>x</p>"
  // An unclosed tag followed by a megabyte of text.
  Variant open(std::string("<a") + std::string(1 << 20, 'x'));
  EXPECT_EQ(Text(page.noHTML(open)).size(), (1u << 20) + 2);
  EXPECT_TRUE(host.LogLines().empty());
}

TEST(BoldWordTest, WrapsTheWordAsWritten) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    const char* content;
    const char* word;
    const char* expect;
  } cases[] = {
      {"Red and red", "red",
       "<font color=\"#ff0000\">Red</font> and <font color=\"#ff0000\">red</font>"},
      {"a.b axb", "a.b", "<font color=\"#ff0000\">a.b</font> axb"},  // no pattern meaning
      {"(x)", "(", "<font color=\"#ff0000\">(</font>x)"},
      {"ab", "",
       "<font color=\"#ff0000\"></font>a<font color=\"#ff0000\"></font>b"
       "<font color=\"#ff0000\"></font>"},
      {"中文中", "中", "<font color=\"#ff0000\">中</font>文<font color=\"#ff0000\">中</font>"},
  };
  for (const auto& c : cases) {
    Variant s(c.content);
    EXPECT_EQ(Text(page.BoldWord(s, Variant(c.word))), c.expect) << c.word;
    EXPECT_EQ(Text(s), c.expect);
  }
  Variant kept("text");
  EXPECT_TRUE(page.BoldWord(kept, Variant::Null()).IsEmpty());
  EXPECT_EQ(Text(kept), "text");
}

TEST(IsEmailTest, AcceptsOnlyWholeAddresses) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    Variant in;
    bool expect;
  } cases[] = {
      {Variant("a@b.c"), true},
      {Variant("a_b@c.d"), true},
      {Variant("First.Last-x@Mail-host.example.cn"), true},
      {Variant("a@bc"), false},
      {Variant("a@b..c"), false},
      {Variant("a@_b.c"), false},
      {Variant("a@-b.c"), false},
      {Variant(" a@b.c"), false},
      {Variant("a@b.c "), false},
      {Variant("a@b.cn\n"), false},
      {Variant("a@b.cn\r\n"), false},
      {Variant("中@b.cn"), false},
      {Variant(""), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page.isemail(c.in), c.expect) << Text(c.in);
  EXPECT_TRUE(host.LogLines().empty());
  EXPECT_FALSE(page.isemail(Variant::Null()));
  EXPECT_EQ(host.LogLines().size(), 1u);
}

TEST(IsEmailTest, MegabyteInputs) {
  MemoryHost host;
  BarePage page(host.context);
  EXPECT_TRUE(page.isemail(Variant(std::string(1 << 20, 'a') + "@b.cn")));
  EXPECT_FALSE(page.isemail(Variant(std::string(1 << 20, 'a'))));
  // Runs joined by "." make the matcher remember each run; it ends with False either way.
  std::string dotted;
  while (dotted.size() < (1u << 20))
    dotted += "a.";
  EXPECT_FALSE(page.isemail(Variant(dotted + "@")));
}

TEST(FormatMyDateTest, ReplacesTokens) {
  MemoryHost host;
  BarePage page(host.context);
  const Variant date(DateTime{2008, 7, 31, 9, 5, 3});
  const struct {
    Variant date;
    Variant tmpl;
    const char* expect;
  } cases[] = {
      {date, Variant("{y}-{M}-{D} {H}:{MI}.{S}"), "08-07-31 09:05.03"},
      {date, Variant("{Y}/{m}/{d} {h}:{mi}:{s}"), "2008/7/31 9:5:3"},
      {Variant("2008-7-31 9:05:03"), Variant("{Y}{M}{D}"), "20080731"},
      {date, Variant("{Mi}{Y }{YY}"), "{Mi}{Y }{YY}"},  // other case mixes are no tokens
      {date, Variant(""), ""},
      {Variant("no date"), Variant("{Y}-{m}"), "{Y}-{m}"},
      {Variant(2008), Variant("{Y}"), "{Y}"},
  };
  for (const auto& c : cases) {
    Variant t = c.tmpl;
    EXPECT_EQ(Text(page.FormatMyDate(c.date, t)), c.expect);
    EXPECT_EQ(Text(t), c.expect);
  }
  EXPECT_TRUE(host.LogLines().empty());
  Variant null_template = Variant::Null();
  EXPECT_TRUE(page.FormatMyDate(date, null_template).IsEmpty());
  EXPECT_EQ(host.LogLines().size(), 1u);
}

TEST(UrlUncodeTest, DecodesEscapesAndCp936Pairs) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    const char* in;
    Variant expect;
  } cases[] = {
      {"a+b%20c", Variant("a b c")},
      {"%D6%D0", Variant("中")},
      {"%d6%d0%CE%C4", Variant("中文")},
      {"x%B0", Variant("x")},               // a pending lead byte at the end is dropped
      {"%B0x%A1", Variant("x啊")},          // the characters between come first
      {"%4", Variant("\x04")},              // one digit at the end
      {"%D6%20", Variant("\xEF\xBF\xBD")},  // no CP936 character: the replacement character
      {"中+%41", Variant("中 A")},
      {"%41%", Variant()},  // a lone "%" at the end fails
      {"%zz", Variant()},
      {"%4g", Variant()},
  };
  size_t failures = 0;
  for (const auto& c : cases) {
    EXPECT_TRUE(SameValue(page.UrlUncode(Variant(c.in)), c.expect)) << c.in;
    failures += c.expect.IsEmpty();
  }
  EXPECT_EQ(host.LogLines().size(), failures);
  EXPECT_EQ(host.LogLines()[0].rfind("\\Manage\\bare.asp, UrlUncode: ", 0), 0u);
}

TEST(UrlUncodeTest, PublicPageCountsWithItsVariableI) {
  MemoryHost host({}, "/");
  Post page(host.context);
  page.UrlUncode(Variant("abc"));
  EXPECT_TRUE(SameValue(page.i, Variant(4)));
  page.UrlUncode(Variant("a%4"));  // the escape moves the walk past the end
  EXPECT_TRUE(SameValue(page.i, Variant(5)));
  page.UrlUncode(Variant("ab%41%"));  // stops at the failing escape
  EXPECT_TRUE(SameValue(page.i, Variant(6)));
  ASSERT_EQ(host.LogLines().size(), 1u);
  EXPECT_EQ(host.LogLines()[0].rfind("\\Post.asp, UrlUncode: ", 0), 0u);
}

TEST(ReadTextTest, ReadsAndCleansAFileOfTheSite) {
  MemoryHost host;
  BarePage page(host.context);
  std::filesystem::create_directories(host.site() / "Manage" / "data");
  WriteBytes(host.site() / "Manage" / "data" / "a.txt", "it's\r\n\xD6\xD0");
  Variant path;
  EXPECT_EQ(Text(page.ReadText(Variant("data"), Variant("a.txt"), path)), "its<br>\n中");
  EXPECT_EQ(Text(path), (host.site() / "Manage" / "data").string() + "\\a.txt");
  EXPECT_TRUE(host.LogLines().empty());
}

TEST(ReadTextTest, MissingEmptyAndOutsideFiles) {
  MemoryHost host;
  BarePage page(host.context);
  // A missing file: one log line, the full path written back, Empty, and no file made.
  Variant path;
  EXPECT_TRUE(page.ReadText(Variant("/"), Variant("none.txt"), path).IsEmpty());
  EXPECT_EQ(Text(path), host.site().string() + "\\none.txt");
  EXPECT_FALSE(std::filesystem::exists(host.site() / "none.txt"));
  // An empty file cannot be read to its end.
  WriteBytes(host.site() / "empty.txt", "");
  EXPECT_TRUE(page.ReadText(Variant("/"), Variant("empty.txt"), path).IsEmpty());
  // Nothing outside the site folder is read, by the folder or by the name.
  WriteBytes(host.root() / "secret.txt", "secret");
  EXPECT_TRUE(page.ReadText(Variant("/.."), Variant("secret.txt"), path).IsEmpty());
  EXPECT_TRUE(page.ReadText(Variant("/"), Variant("..\\secret.txt"), path).IsEmpty());
  EXPECT_EQ(Text(path), host.site().string() + "\\..\\secret.txt");
  Variant null_path;
  EXPECT_TRUE(page.ReadText(Variant::Null(), Variant("a"), null_path).IsEmpty());
  EXPECT_TRUE(null_path.IsEmpty());
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("\\Manage\\bare.asp, ReadText: ", 0), 0u) << line;
}

}  // namespace
}  // namespace kestro
