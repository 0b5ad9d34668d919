// Script values: conversions, the numeric test and three-valued comparison.
#include <gtest/gtest.h>

#include "platform/variant.h"
#include "support/checks.h"

namespace kestro {
namespace {

using testing::ErrorOf;

// CInt rounds first and then applies the 16-bit range, -32768 to 32767. Failures are raised as
// script errors, which ErrorOf turns into their numbers.
TEST(VariantTest, CIntRoundsHalfToEvenAndReportsErrors) {
  struct Case {
    Variant in;
    int expect;  // the value, or the error number when err is set
    bool err;
  };
  // Halves go to the even neighbour, in text too: 2.5 gives 2 and "13.5" gives 14. So 32767.5
  // becomes 32768 and overflows. An empty Variant converts to 0, but empty text is a type
  // mismatch.
  const Case cases[] = {
      {Variant(2.5), 2, false},
      {Variant(3.5), 4, false},
      {Variant(-2.5), -2, false},
      {Variant("12.5"), 12, false},
      {Variant("13.5"), 14, false},
      {Variant(), 0, false},
      {Variant(true), -1, false},
      {Variant("32767"), 32767, false},
      {Variant("-32768"), -32768, false},
      {Variant("32768"), err::Overflow, true},
      {Variant(40000), err::Overflow, true},
      {Variant(32767.5), err::Overflow, true},
      {Variant("abc"), err::TypeMismatch, true},
      {Variant(""), err::TypeMismatch, true},
      {Variant(" 1"), err::TypeMismatch, true},
      {Variant("1e3"), err::TypeMismatch, true},
      {Variant("&H10"), err::TypeMismatch, true},
      {Variant::Null(), err::InvalidUseOfNull, true},
  };
  for (const auto& c : cases) {
    // TextOf accepts the Null row, where CStr would raise an error.
    SCOPED_TRACE(TextOf(c.in));
    if (c.err) {
      EXPECT_EQ(ErrorOf([&] { CInt(c.in); }), c.expect);
    } else {
      EXPECT_EQ(CInt(c.in), c.expect);
    }
  }
  // CLng has the 32-bit range, so 2147483647 fits and one more overflows.
  EXPECT_EQ(CLng(Variant("2147483647")), 2147483647);
  EXPECT_EQ(ErrorOf([] { CLng(Variant(2147483648.0)); }), err::Overflow);
}

// Text counts as numeric with an optional sign, digits and at most one point. Digits may be
// missing on one side of the point but not on both. Spaces, exponents, thousands separators and
// hex forms are refused.
TEST(VariantTest, NumericTestIsStrict) {
  for (const char* yes : {"0", "12", "-3", "+4", "1.5", ".5", "5.", "0012"})
    EXPECT_TRUE(IsNumeric(Variant(yes))) << yes;
  for (const char* no :
       {"", " ", "1 ", " 1", "1e5", "1,000", "&H1F", "0x1F", "abc", "1.2.3", "-", "."})
    EXPECT_FALSE(IsNumeric(Variant(no))) << no;
  // An empty Variant is numeric, in line with its conversion to 0, while Null is not.
  EXPECT_TRUE(IsNumeric(Variant()));
  EXPECT_FALSE(IsNumeric(Variant::Null()));
  EXPECT_TRUE(IsNumeric(Variant(3)));
}

TEST(VariantTest, TextForms) {
  EXPECT_EQ(CStr(Variant(123)), "123");
  EXPECT_EQ(CStr(Variant(-1)), "-1");
  EXPECT_EQ(CStr(Variant(1.5)), "1.5");
  // The binary sum is slightly above 0.3; the text form rounds that excess away.
  EXPECT_EQ(CStr(Variant(0.1 + 0.2)), "0.3");
  EXPECT_EQ(CStr(Variant(1e20)), "1E+20");
  EXPECT_EQ(CStr(Variant(true)), "True");
  // Month, day and hour are not padded, but minutes and seconds are. At midnight the time is left
  // out.
  EXPECT_EQ(CStr(Variant(DateTime{2008, 7, 31, 9, 5, 3})), "2008-7-31 9:05:03");
  EXPECT_EQ(CStr(Variant(DateTime{2008, 7, 31, 0, 0, 0})), "2008-7-31");
  EXPECT_EQ(ErrorOf([] { CStr(Variant::Null()); }), err::InvalidUseOfNull);
}

// Length is counted in UTF-16 units of the text form: the number 123 gives 3, and a character
// outside the basic plane gives 2. Null stays Null instead of becoming 0.
TEST(VariantTest, ScriptLenCountsCharacters) {
  EXPECT_TRUE(SameValue(ScriptLen(Variant()), Variant(0)));
  EXPECT_TRUE(SameValue(ScriptLen(Variant("")), Variant(0)));
  EXPECT_TRUE(SameValue(ScriptLen(Variant("abc")), Variant(3)));
  EXPECT_TRUE(SameValue(ScriptLen(Variant("中文")), Variant(2)));
  EXPECT_TRUE(SameValue(ScriptLen(Variant(123)), Variant(3)));
  EXPECT_TRUE(ScriptLen(Variant::Null()).IsNull());
  EXPECT_TRUE(SameValue(ScriptLen(Variant("\xF0\x9F\x98\x80")), Variant(2)));
}

// A comparison with Null yields Null, which IsTrue treats as false, so even Null against Null does
// not pass as equal.
TEST(VariantTest, ComparisonsWithNullAreNull) {
  EXPECT_TRUE(Equals(Variant::Null(), Variant(1)).IsNull());
  EXPECT_FALSE(IsTrue(Equals(Variant::Null(), Variant::Null())));
  // Equality is not transitive: an empty Variant equals both "" and 0, yet 0 does not equal "".
  EXPECT_TRUE(IsTrue(Equals(Variant(), Variant(""))));
  EXPECT_TRUE(IsTrue(Equals(Variant(), Variant(0))));
  EXPECT_TRUE(IsTrue(Equals(Variant(2), Variant(2.0))));
  EXPECT_TRUE(IsTrue(Equals(Variant(2), Variant("2"))));
  EXPECT_FALSE(IsTrue(Equals(Variant("a"), Variant("A"))));
  EXPECT_FALSE(IsTrue(Equals(Variant(0), Variant(""))));
}

TEST(VariantTest, DatesAndWholeNumbers) {
  EXPECT_TRUE(IsDate(Variant("2008-07-31 09:05:03")));
  EXPECT_TRUE(IsDate(Variant("2008/7/31")));
  // 2008 is a leap year, but February still ends at 29, so the day is checked against its month.
  EXPECT_FALSE(IsDate(Variant("2008-02-30")));
  EXPECT_FALSE(IsDate(Variant("yesterday")));
  EXPECT_EQ(ParseWholeNumber("12"), 12);
  EXPECT_EQ(ParseWholeNumber("-7"), -7);
  EXPECT_FALSE(ParseWholeNumber("1.5"));
  EXPECT_FALSE(ParseWholeNumber(""));
  // One above the 32-bit maximum gives no value, as do a fraction, empty text and a trailing
  // space.
  EXPECT_FALSE(ParseWholeNumber("2147483648"));
  EXPECT_FALSE(ParseWholeNumber("3 "));
}

}  // namespace
}  // namespace kestro
