// The site's 16-digit MD5: known digests, ASCII against standard digests, the CP936 units of
// Chinese text, the two tables, and a Null argument.
#include <gtest/gtest.h>

#include "memory_host.h"

namespace kestro {
namespace {

using testing::BarePage;
using testing::MemoryHost;

std::string Md5Of(AdminPage& page, const Variant& v) {
  const Variant r = page.MD5(v);
  return r.IsString() ? r.str() : std::string("<").append(TypeName(r)).append(">");
}

TEST(Md5Test, KnownDigests) {
  MemoryHost host;
  BarePage page(host.context);
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "8f00b204e9800998"},
      {"abc", "3cd24fb0d6963f7d"},
      {std::string(55, 'a'), "dff9a12235855295"},  // one block
      {std::string(56, 'a'), "03f828b04c6c1970"},  // the first text that needs two blocks
      {"中", "8d5f2b49971dbb43"},                  // unit D6D0 read as -10544
      {"中文", "9b195beba139fcbb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md5Of(page, Variant(c.text)), c.digest) << c.text;
  EXPECT_EQ(Md5Of(page, Variant()), "8f00b204e9800998");  // Empty counts as the empty text
  EXPECT_TRUE(host.LogLines().empty());
}

// Standard MD5 digests of ASCII texts; the site MD5 is their characters 9 to 24.
TEST(Md5Test, AsciiIsTheMiddleOfTheStandardDigest) {
  MemoryHost host;
  BarePage page(host.context);
  std::string all_ascii;
  for (int c = 1; c < 128; ++c)
    all_ascii += static_cast<char>(c);
  const struct {
    std::string text;
    const char* standard;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"admin", "21232f297a57a5a743894a0e4a801fc3"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {all_ascii, "ca927a2522f2e2d0c150c1e1a89139ce"},
  };
  for (const auto& c : cases) {
    const Variant r = page.MD5(Variant(c.text));
    ASSERT_TRUE(r.IsString());
    EXPECT_EQ(r.str(), std::string(c.standard).substr(8, 16)) << c.text;
  }
}

TEST(Md5Test, CharactersOutsideCp936CountAsQuestionMarks) {
  MemoryHost host;
  BarePage page(host.context);
  // A character outside the Basic Multilingual Plane is two units, each of which CP936 lacks.
  EXPECT_EQ(Md5Of(page, Variant("\xF0\x9F\x98\x80")), Md5Of(page, Variant("??")));
  EXPECT_EQ(Md5Of(page, Variant(123)), Md5Of(page, Variant("123")));
}

TEST(Md5Test, TablesAreFilledAtEveryCall) {
  MemoryHost host;
  BarePage page(host.context);
  for (const Variant& v : page.m_lOnBits)
    EXPECT_TRUE(v.IsEmpty());
  // Values stored before a call change nothing.
  page.m_lOnBits[7] = Variant(1);
  page.m_l2Power[3] = Variant("x");
  EXPECT_EQ(Md5Of(page, Variant("abc")), "3cd24fb0d6963f7d");
  EXPECT_TRUE(SameValue(page.m_lOnBits[7], Variant::Long(255)));
  EXPECT_TRUE(SameValue(page.m_lOnBits[30], Variant::Long(2147483647)));
  EXPECT_TRUE(SameValue(page.m_l2Power[30], Variant::Long(1073741824)));
  EXPECT_TRUE(SameValue(page.m_l2Power[0], Variant::Long(1)));
}

TEST(Md5Test, NullGivesEmptyAndLogsBothProcedures) {
  MemoryHost host;
  BarePage page(host.context);
  EXPECT_TRUE(page.MD5(Variant::Null()).IsEmpty());
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("\\Manage\\bare.asp, ConvertToWordArray: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("\\Manage\\bare.asp, MD5: ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace kestro
