// Conversions and comparisons of the script value.
#include "platform/variant.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace kestro {

namespace {

// Supplies the text for Raise when the caller passes none; a number missing from the table still
// gets the general wording.
const char* DescriptionOf(int32_t number) {
  switch (number) {
    case err::InvalidCall:
      return "Invalid procedure call or argument";
    case err::Overflow:
      return "Overflow";
    case err::SubscriptOutOfRange:
      return "Subscript out of range";
    case err::TypeMismatch:
      return "Type mismatch";
    case err::InvalidUseOfNull:
      return "Invalid use of Null";
    case err::ObjectRequired:
      return "Object required";
    default:
      return "Application-defined or object-defined error";
  }
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // the shifted year and needs no special case below.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year from 0: 1 March gives 0, 1 January gives 306 and 29 February gives
  // 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Month is checked before it indexes the table. Years below 100 fail, so a two-digit year is no
// date; 29 February passes for 2000 but not for 1900.
bool ValidCivil(int y, int m, int d) {
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
  return d <= dim;
}

// Day 0 is 1899-12-30, the same date a default DateTime holds. 1900-01-01 12:00 gives 2.5, and
// 1899-12-29 06:00 gives -1.25.
double ToSerial(const DateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(1899, 12, 30);
  const double frac = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
  // Serial dates before 1899-12-30 carry the time as a positive fraction after a negative day.
  return days >= 0 ? days + frac : days - frac;
}

// Parses the strict numeric grammar; nullopt when the text is no number.
std::optional<double> ParseNumber(std::string_view s) {
  // Checking the grammar first keeps out forms strtod would take by itself, such as exponents,
  // hexadecimal, "inf" or leading blanks.
  if (!IsNumericText(s)) return std::nullopt;
  // A string_view need not end in a NUL, which strtod relies on, hence the copy.
  std::string buf(s);
  return std::strtod(buf.c_str(), nullptr);
}

// Shared by CInt, CLng, CDbl and CBool, so their errors agree: Null raises 94, while objects,
// arrays and non-numeric text, "" included, raise 13. Raise does not return, so the Null case
// cannot fall into the next.
double NumberOf(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Empty:
      return 0;
    case Variant::Type::Null:
      Raise(err::InvalidUseOfNull);
    case Variant::Type::Boolean:
    case Variant::Type::Integer:
    case Variant::Type::Long:
    case Variant::Type::Double:
      return v.number();
    case Variant::Type::Date:
      return ToSerial(v.date());
    case Variant::Type::String: {
      auto n = ParseNumber(v.str());
      if (!n) Raise(err::TypeMismatch);
      return *n;
    }
    default:
      Raise(err::TypeMismatch);
  }
}

// Reads up to max_digits digits and leaves i on the first character not taken; -1 means there was
// no digit, which keeps it apart from a real 0. With a limit of 4, "12345" gives 1234 and leaves
// the "5" for the caller to judge.
int DigitsAt(std::string_view s, size_t& i, int max_digits) {
  int n = 0, count = 0;
  while (i < s.size() && count < max_digits && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + (s[i] - '0');
    ++i;
    ++count;
  }
  return count ? n : -1;
}

}  // namespace

void Raise(int32_t number, const std::string& description) {
  throw ScriptError(number, description.empty() ? DescriptionOf(number) : description);
}

void RaisePageEnd() {
  throw PageStop();
}

DateTime DateTime::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// 2147483647 stays a Long and 2147483648 becomes a Double, which holds whole numbers exactly only
// up to 2^53.
Variant Variant::FromInt64(int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant::Long(static_cast<int32_t>(v));
  return Variant(static_cast<double>(v));
}

bool Variant::IsNumber() const {
  switch (type()) {
    case Type::Boolean:
    case Type::Integer:
    case Type::Long:
    case Type::Double:
      return true;
    default:
      return false;
  }
}

double Variant::number() const {
  switch (type()) {
    case Type::Boolean:
      // True counts as -1, so CInt of True gives -1 and Equals finds True equal to -1 but not to
      // 1.
      return std::get<bool>(v_) ? -1 : 0;
    case Type::Integer:
      return std::get<int16_t>(v_);
    case Type::Long:
      return std::get<int32_t>(v_);
    case Type::Double:
      return std::get<double>(v_);
    default:
      // Equals relies on this 0 when it treats Empty as a number.
      return 0;
  }
}

std::string TypeName(const Variant& v) {
  static const char* kNames[] = {"Empty",  "Null", "Boolean", "Integer", "Long",
                                 "Double", "Date", "String",  "Object",  "Variant()"};
  // The table follows the order of Variant::Type, which in turn must match the order of the
  // alternatives in v_, because type() is a cast of the index. A new type has to go into the same
  // place in each of the three.
  return kNames[static_cast<int>(v.type())];
}

namespace {

std::string DoubleText(double d) {
  // Also catches negative zero, which the format would write as "-0".
  if (d == 0) return "0";
  char buf[40];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0.3".
  std::snprintf(buf, sizeof buf, "%.15G", d);
  std::string s = buf;
  // "%G" writes "1E+20" and "1.5E-07" as the runtime did; it never leaves trailing zeros.
  return s;
}

std::string DateText(const DateTime& t) {
  char buf[48];
  // The date is tested first, so 1899-12-30 at midnight, which has neither part, comes out as
  // "0:00:00".
  if (!t.HasDate()) {
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", t.hour, t.minute, t.second);
  } else if (!t.HasTime()) {
    std::snprintf(buf, sizeof buf, "%d-%d-%d", t.year, t.month, t.day);
  } else {
    std::snprintf(buf, sizeof buf, "%d-%d-%d %d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return buf;
}

}  // namespace

std::string CStr(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Empty:
      return "";
    case Variant::Type::Null:
      Raise(err::InvalidUseOfNull);
    case Variant::Type::Boolean:
      return v.number() != 0 ? "True" : "False";
    case Variant::Type::Integer:
    case Variant::Type::Long:
      // The detour through double loses nothing, since a double holds every 32-bit integer
      // exactly.
      return std::to_string(static_cast<int32_t>(v.number()));
    case Variant::Type::Double:
      return DoubleText(v.number());
    case Variant::Type::Date:
      return DateText(v.date());
    case Variant::Type::String:
      return v.str();
    default:
      Raise(err::TypeMismatch);
  }
}

std::string TextOf(const Variant& v) {
  return v.IsNull() ? std::string() : CStr(v);
}

int16_t CInt(const Variant& v) {
  // 2.5 gives 2 and 3.5 gives 4. Rounding comes before the range test, so 32767.4 fits while
  // 32767.5 becomes 32768 and overflows.
  const double r = std::nearbyint(NumberOf(v));  // the default rounding mode is half to even
  // Written as a negated range so that a NaN, which fails both comparisons, raises Overflow
  // instead of reaching the cast.
  if (!(r >= -32768 && r <= 32767)) Raise(err::Overflow);
  return static_cast<int16_t>(r);
}

int32_t CLng(const Variant& v) {
  const double r = std::nearbyint(NumberOf(v));
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) Raise(err::Overflow);
  return static_cast<int32_t>(r);
}

double CDbl(const Variant& v) {
  return NumberOf(v);
}

bool CBool(const Variant& v) {
  // The two words must be tried before NumberOf, which would raise 13 for them.
  if (v.IsString()) {
    if (EqualsIgnoreCase(v.str(), "True")) return true;
    if (EqualsIgnoreCase(v.str(), "False")) return false;
  }
  return NumberOf(v) != 0;
}

// Numbers and Empty are not read as serial dates; they raise 13, as does text ParseDate rejects.
DateTime CDate(const Variant& v) {
  if (v.type() == Variant::Type::Date) return v.date();
  if (v.IsNull()) Raise(err::InvalidUseOfNull);
  if (v.IsString()) {
    if (auto d = ParseDate(v.str())) return *d;
  }
  Raise(err::TypeMismatch);
}

bool IsNumericText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i, ++frac_digits;
  }
  // At least one digit is required on either side of the point: "5." and ".5" pass, while "", "+"
  // and "." fail.
  return i == s.size() && int_digits + frac_digits > 0;
}

bool IsNumeric(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Boolean:
    case Variant::Type::Integer:
    case Variant::Type::Long:
    case Variant::Type::Double:
      return true;
    case Variant::Type::String:
      return IsNumericText(v.str());
    // Null, dates, objects and arrays end here. A date is not numeric by this test although CDbl
    // converts it to its serial number.
    default:
      return false;
  }
}

std::optional<DateTime> ParseDate(std::string_view s) {
  size_t i = 0;
  DateTime t;
  t.year = DigitsAt(s, i, 4);
  if (t.year < 0 || i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
  // The second separator must repeat the first, so "2024-1/5" is rejected.
  const char sep = s[i++];
  t.month = DigitsAt(s, i, 2);
  if (t.month < 0 || i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  t.day = DigitsAt(s, i, 2);
  if (t.day < 0 || !ValidCivil(t.year, t.month, t.day)) return std::nullopt;
  // A date alone keeps the zero time of the default DateTime.
  if (i == s.size()) return t;
  if (s[i] != ' ' && s[i] != 'T') return std::nullopt;
  ++i;
  t.hour = DigitsAt(s, i, 2);
  if (t.hour < 0 || t.hour > 23 || i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  t.minute = DigitsAt(s, i, 2);
  if (t.minute < 0 || t.minute > 59) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    ++i;
    t.second = DigitsAt(s, i, 2);
    if (t.second < 0 || t.second > 59) return std::nullopt;
    // Fractions of a second, as some engines give them, are dropped.
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    }
  }
  // Leftover characters make the whole text invalid, so a zone suffix such as "Z" is refused.
  return i == s.size() ? std::optional<DateTime>(t) : std::nullopt;
}

bool IsDate(const Variant& v) {
  if (v.type() == Variant::Type::Date) return true;
  return v.IsString() && ParseDate(v.str()).has_value();
}

std::optional<int32_t> ParseWholeNumber(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Rejects both the empty text and a lone sign.
  if (i == s.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
    // Stopping here keeps n far from 64-bit overflow however long the text is. The limit is one
    // above INT32_MAX so that "-2147483648" gets through; the check after the sign is applied
    // refuses the positive 2147483648.
    if (n > 2147483648LL) return std::nullopt;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

Variant ScriptLen(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Null:
      return Variant::Null();
    case Variant::Type::Empty:
      return Variant(0);
    case Variant::Type::String:
      return Variant(static_cast<int>(Utf16Length(v.str())));
    case Variant::Type::Object:
    case Variant::Type::Array:
      return Variant(0);
    default:
      // Other types are measured by their CStr text: True gives 4 and -15 gives 3.
      return Variant(static_cast<int>(Utf16Length(CStr(v))));
  }
}

Variant Equals(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  using T = Variant::Type;
  const bool a_num = a.IsNumber() || a.IsEmpty(), b_num = b.IsNumber() || b.IsEmpty();
  // Empty against text must be settled before the numeric branches, because Empty also counts as a
  // number there. Empty equals "" but not "0".
  if (a.IsEmpty() && b.IsString()) return Variant(b.str().empty());
  if (b.IsEmpty() && a.IsString()) return Variant(a.str().empty());
  if (a_num && b_num) return Variant(a.number() == b.number());
  if (a.IsString() && b.IsString()) return Variant(a.str() == b.str());
  if (a_num && b.IsString()) {
    // Text is compared by its numeric value, so 10 equals "10.0"; text that is no number gives
    // False rather than an error.
    auto n = ParseNumber(b.str());
    return Variant(n && *n == a.number());
  }
  if (b_num && a.IsString()) {
    auto n = ParseNumber(a.str());
    return Variant(n && *n == b.number());
  }
  if (a.type() == T::Date || b.type() == T::Date) {
    if (a.type() == T::Date && b.type() == T::Date) return Variant(a.date() == b.date());
    // A date against another type is compared as CStr writes it, without padding: 5 March 2024
    // equals "2024-3-5" but not "2024-03-05". An object or array on the other side raises 13 from
    // CStr.
    return Variant(CStr(a) == CStr(b));
  }
  // Objects are equal only when both sides refer to the same instance.
  if (a.IsObject() && b.IsObject()) return Variant(a.object() == b.object());
  Raise(err::TypeMismatch);
}

bool IsTrue(const Variant& v) {
  // Handled before CBool, which would raise 94 on Null. The empty text is not covered here and
  // raises 13 in CBool.
  if (v.IsNull() || v.IsEmpty()) return false;
  return CBool(v);
}

bool IsEqual(const Variant& a, const Variant& b) {
  return IsTrue(Equals(a, b));
}

bool SameValue(const Variant& a, const Variant& b) {
  // The held type is compared first, so Integer 1 and Long 1 differ here though Equals finds them
  // equal, and two Nulls match. Arrays and objects compare by pointer, not by content.
  return a.v_ == b.v_;
}

bool IsEmptyText(const Variant& v) {
  // Null gives false, as does text made only of blanks.
  return v.IsEmpty() || (v.IsString() && v.str().empty());
}

}  // namespace kestro
