// The script value: what a page variable, a request value, a session value or a database field
// holds.
//
// It keeps Empty (never assigned), Null (no value, as a database gives it) and "" apart, and
// converts the way the script language did: 16-bit and 32-bit integer conversion round half to even
// and fail with error 6 (overflow) or 13 (type mismatch); comparisons with Null give Null, which a
// test treats as false. A failing step throws ScriptError; the page stop throws PageStop.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestro {

// A script error: a number and a description, as the script runtime raised them.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(int32_t number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  int32_t number() const { return number_; }
  std::string description() const { return what(); }

 private:
  int32_t number_;
};

// The page stop, thrown after Response.End or Response.Redirect to unwind the page to its entry.
// It is a type of its own, not a ScriptError, so that no handler of script errors can take it:
// every trap lets it through first, unlogged, and the page's entry ends quietly on it.
class PageStop : public std::exception {
 public:
  const char* what() const noexcept override { return "page stop"; }
};

// Common error numbers of the runtime and their texts.
namespace err {
inline constexpr int32_t InvalidCall = 5;
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t SubscriptOutOfRange = 9;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t ObjectRequired = 424;
}  // namespace err

[[noreturn]] void Raise(int32_t number, const std::string& description = {});
[[noreturn]] void RaisePageEnd();

// Base of every object a variant can refer to (connection, recordset, stream, dictionary, ...).
class Object {
 public:
  virtual ~Object() = default;
};

// A calendar date and time, to the second, in local time.
struct DateTime {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  auto operator<=>(const DateTime&) const = default;
  bool HasTime() const { return hour || minute || second; }
  bool HasDate() const { return !(year == 1899 && month == 12 && day == 30); }
  static DateTime Now();
};

class Variant;
using VariantArray = std::vector<Variant>;

class Variant {
 public:
  enum class Type : uint8_t {
    Empty,
    Null,
    Boolean,
    Integer,
    Long,
    Double,
    Date,
    String,
    Object,
    Array
  };

  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int v) : v_(static_cast<int32_t>(v)) {}
  Variant(double v) : v_(v) {}
  Variant(const DateTime& v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::shared_ptr<Object> v) : v_(std::move(v)) {}
  Variant(VariantArray v) : v_(std::make_shared<VariantArray>(std::move(v))) {}

  static Variant Null() { return Variant(NullTag{}); }
  static Variant Integer(int16_t v) { return Variant(v); }
  static Variant Long(int32_t v) { return Variant(static_cast<int>(v)); }
  // A whole number from a database: Long when it fits, Double otherwise.
  static Variant FromInt64(int64_t v);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }
  bool IsNull() const { return type() == Type::Null; }
  bool IsString() const { return type() == Type::String; }
  bool IsObject() const { return type() == Type::Object; }
  bool IsArray() const { return type() == Type::Array; }
  bool IsNumber() const;  // Boolean, Integer, Long or Double

  // Direct access; valid only for the matching type.
  const std::string& str() const { return std::get<std::string>(v_); }
  const DateTime& date() const { return std::get<DateTime>(v_); }
  const std::shared_ptr<Object>& object() const { return std::get<std::shared_ptr<Object>>(v_); }
  VariantArray& array() const { return *std::get<std::shared_ptr<VariantArray>>(v_); }

  // The object as T, or nullptr when the value holds no object of that class.
  template <class T>
  T* As() const {
    if (!IsObject()) return nullptr;
    return dynamic_cast<T*>(object().get());
  }

  bool operator==(const Variant&) const = delete;  // use Equals / SameValue

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  explicit Variant(NullTag t) : v_(t) {}
  explicit Variant(int16_t v) : v_(v) {}
  friend bool SameValue(const Variant& a, const Variant& b);
  friend class VariantAccess;

  std::variant<std::monostate, NullTag, bool, int16_t, int32_t, double, DateTime, std::string,
               std::shared_ptr<Object>, std::shared_ptr<VariantArray>>
      v_;

 public:
  // Numeric value of Boolean/Integer/Long/Double, for the converters.
  double number() const;
};

// The name of a type as the runtime's TypeName gives it ("Empty", "Null", "String", ...).
std::string TypeName(const Variant& v);

// ---- Conversions, as the script language did them ----

// Text form: numbers in decimal (doubles with up to 15 significant digits), Booleans
// "True"/"False", dates "yyyy-m-d h:mm:ss" (the time alone, or the date alone, when the other part
// is zero), Empty "". Null raises error 94; objects and arrays raise error 13.
std::string CStr(const Variant& v);
// Text form, with Null as "" (for places that write whatever a value holds).
std::string TextOf(const Variant& v);

int16_t CInt(
    const Variant& v);  // round half to even; 6 on overflow, 13 on a non-number, 94 on Null
int32_t CLng(const Variant& v);
double CDbl(const Variant& v);
bool CBool(const Variant& v);
DateTime CDate(const Variant& v);  // 13 when the value is no date

// The numeric test: a number, Empty, or a text of an optional sign, digits and an optional fraction
// (no blanks, exponents, separators or hexadecimal).
bool IsNumeric(const Variant& v);
bool IsNumericText(std::string_view s);
// A date value, or a text that reads as a date ("yyyy-m-d", "yyyy/m/d", optionally followed by
// "h:mm" or "h:mm:ss").
bool IsDate(const Variant& v);
std::optional<DateTime> ParseDate(std::string_view s);

// Exact whole number in range, for ids and list entries that reach SQL: digits with an optional
// sign, nothing else, within 32 bits.
std::optional<int32_t> ParseWholeNumber(std::string_view s);

// The length of a value's text in characters (UTF-16 units): Empty 0, Null gives Null.
Variant ScriptLen(const Variant& v);

// ---- Comparisons ----

// Three-valued equality as the script language's "=": Null when either side is Null; numbers
// compare numerically, texts exactly (binary), Empty equals 0 and "".
Variant Equals(const Variant& a, const Variant& b);
// What an If makes of a value: Null and Empty are false, numbers are true when non-zero, the texts
// "True"/"False" and numeric texts convert; anything else raises 13.
bool IsTrue(const Variant& v);
// Whether "If a = b" runs its branch: the values are equal, and neither is Null.
bool IsEqual(const Variant& a, const Variant& b);
// Same type and same value (for tests and containers).
bool SameValue(const Variant& a, const Variant& b);

// True when the value is Empty or the empty text: what "equals empty text" means for a request or
// session value.
bool IsEmptyText(const Variant& v);

}  // namespace kestro
