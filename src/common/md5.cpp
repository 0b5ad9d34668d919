// The site's 16-digit MD5, as the administration pages hash credentials and members' passwords.
//
// The text enters one unit per UTF-16 character: its CP936 code as a signed 16-bit value, widened
// by sign, so a double-byte character sets the high bits of its word; the length counts
// characters. Stored passwords depend on exactly this, so the message words are built as they
// always were. The digest core is RFC 1321 on signed 32-bit words, with the shifts computed through
// the two tables m_lOnBits and m_l2Power, which every call fills again. Each procedure carries its
// own error trap.
#include <cstdint>

#include "common/admin_page.h"
#include "platform/text.h"

namespace kestro {

namespace {

// INT32_MIN is the pattern 0x80000000, the sign bit. It and bit 30 have masks of their own because
// the helpers below work them out apart from the low bits, so that no signed sum or product
// overflows.
constexpr int32_t kBit31 = INT32_MIN;
constexpr int32_t kBit30 = 0x40000000;
constexpr int32_t kLow30 = 0x3FFFFFFF;
constexpr int32_t kLow31 = 0x7FFFFFFF;

// A word from a procedure's result: a trapped failure gave Empty, which counts as 0.
int32_t Word(const Variant& v) {
  return CLng(v);
}

// One step of RFC 1321 section 3.4: the message word index, shift and sine constant.
struct Step {
  int k;
  // Runs from 4 to 23 in the four tables, so both s and 32 - s stay clear of the special cases 0
  // and 31 in the shifts.
  int s;
  uint32_t t;
};

// Each round reads every word of the block once: here in order, in the next three rounds in
// strides of 5, 3 and 7 taken modulo 16.
constexpr Step kRound1[16] = {
    {0, 7, 0xD76AA478},  {1, 12, 0xE8C7B756},  {2, 17, 0x242070DB},  {3, 22, 0xC1BDCEEE},
    {4, 7, 0xF57C0FAF},  {5, 12, 0x4787C62A},  {6, 17, 0xA8304613},  {7, 22, 0xFD469501},
    {8, 7, 0x698098D8},  {9, 12, 0x8B44F7AF},  {10, 17, 0xFFFF5BB1}, {11, 22, 0x895CD7BE},
    {12, 7, 0x6B901122}, {13, 12, 0xFD987193}, {14, 17, 0xA679438E}, {15, 22, 0x49B40821},
};
constexpr Step kRound2[16] = {
    {1, 5, 0xF61E2562},  {6, 9, 0xC040B340},  {11, 14, 0x265E5A51}, {0, 20, 0xE9B6C7AA},
    {5, 5, 0xD62F105D},  {10, 9, 0x02441453}, {15, 14, 0xD8A1E681}, {4, 20, 0xE7D3FBC8},
    {9, 5, 0x21E1CDE6},  {14, 9, 0xC33707D6}, {3, 14, 0xF4D50D87},  {8, 20, 0x455A14ED},
    {13, 5, 0xA9E3E905}, {2, 9, 0xFCEFA3F8},  {7, 14, 0x676F02D9},  {12, 20, 0x8D2A4C8A},
};
constexpr Step kRound3[16] = {
    {5, 4, 0xFFFA3942},  {8, 11, 0x8771F681},  {11, 16, 0x6D9D6122}, {14, 23, 0xFDE5380C},
    {1, 4, 0xA4BEEA44},  {4, 11, 0x4BDECFA9},  {7, 16, 0xF6BB4B60},  {10, 23, 0xBEBFBC70},
    {13, 4, 0x289B7EC6}, {0, 11, 0xEAA127FA},  {3, 16, 0xD4EF3085},  {6, 23, 0x04881D05},
    {9, 4, 0xD9D4D039},  {12, 11, 0xE6DB99E5}, {15, 16, 0x1FA27CF8}, {2, 23, 0xC4AC5665},
};
constexpr Step kRound4[16] = {
    {0, 6, 0xF4292244},  {7, 10, 0x432AFF97},  {14, 15, 0xAB9423A7}, {5, 21, 0xFC93A039},
    {12, 6, 0x655B59C3}, {3, 10, 0x8F0CCC92},  {10, 15, 0xFFEFF47D}, {1, 21, 0x85845DD1},
    {8, 6, 0x6FA87E4F},  {15, 10, 0xFE2CE6E0}, {6, 15, 0xA3014314},  {13, 21, 0x4E0811A1},
    {4, 6, 0xF7537E82},  {11, 10, 0xBD3AF235}, {2, 15, 0x2AD7D2BB},  {9, 21, 0xEB86D391},
};

// Keeps the bit pattern, so constants above INT32_MAX become negative words.
int32_t Signed(uint32_t v) {
  return static_cast<int32_t>(v);
}

}  // namespace

// Shifts left by multiplying with a power of two. The bit that will land on the sign is tested
// first and set by OR, since a signed product cannot carry it. Bits pushed past bit 31 are masked
// off beforehand.
Variant AdminPage::LShift(int32_t lValue, int32_t iShiftBits) {
  Variant result;
  Trap("LShift", [&] {
    if (iShiftBits == 0) {
      result = Variant::Long(lValue);
      return;
    }
    // Handled before the tables are used: a shift of 31 would need m_lOnBits[-1] below, just as a
    // shift of 0 would need m_l2Power[31], one past the end.
    if (iShiftBits == 31) {
      result = Variant::Long((lValue & 1) ? kBit31 : 0);
      return;
    }
    if (iShiftBits < 0 || iShiftBits > 31) Raise(err::Overflow);
    const int64_t power = Word(m_l2Power[iShiftBits]);
    // Bit 31 - iShiftBits is the one that becomes the sign. For LShift(0x80, 24) that is bit 7,
    // which is set: the mask 0x7F leaves 0, and the OR gives 0x80000000.
    if (lValue & Word(m_l2Power[31 - iShiftBits])) {
      const int64_t kept = lValue & Word(m_lOnBits[30 - iShiftBits]);
      result = Variant::Long(static_cast<int32_t>(kept * power) | kBit31);
    } else {
      const int64_t kept = lValue & Word(m_lOnBits[31 - iShiftBits]);
      result = Variant::Long(static_cast<int32_t>(kept * power));
    }
  });
  return result;
}

// A logical shift: zeros enter from the left even for a negative word. The division sees only the
// low 31 bits, because dividing a negative number would give a negative quotient.
Variant AdminPage::RShift(int32_t lValue, int32_t iShiftBits) {
  Variant result;
  Trap("RShift", [&] {
    if (iShiftBits == 0) {
      result = Variant::Long(lValue);
      return;
    }
    if (iShiftBits == 31) {
      result = Variant::Long((lValue & kBit31) ? 1 : 0);
      return;
    }
    if (iShiftBits < 0 || iShiftBits > 31) Raise(err::Overflow);
    int32_t r = (lValue & kLow31) / Word(m_l2Power[iShiftBits]);
    // Puts the old sign bit back at position 31 - iShiftBits. It starts from bit 30 and divides by
    // one power less, as 2^31 is no positive int32_t: for 0x80000000 shifted by 4, 0x40000000 / 8
    // gives 0x08000000.
    if (lValue & kBit31) r |= kBit30 / Word(m_l2Power[iShiftBits - 1]);
    result = Variant::Long(r);
  });
  return result;
}

Variant AdminPage::RotateLeft(int32_t lValue, int32_t iShiftBits) {
  Variant result;
  Trap("RotateLeft", [&] {
    result =
        Variant::Long(Word(LShift(lValue, iShiftBits)) | Word(RShift(lValue, 32 - iShiftBits)));
  });
  return result;
}

// Adds modulo 2^32 without signed overflow. Two 30-bit parts sum to at most 2^31 - 2, so their
// carry shows up in bit 30 of r; bits 30 and 31 are then merged by XOR, and a carry out of bit 31
// is dropped.
Variant AdminPage::AddUnsigned(int32_t lX, int32_t lY) {
  Variant result;
  Trap("AddUnsigned", [&] {
    const int32_t x31 = lX & kBit31, y31 = lY & kBit31;
    const int32_t x30 = lX & kBit30, y30 = lY & kBit30;
    const int32_t r = (lX & kLow30) + (lY & kLow30);
    if (x30 & y30) {
      result = Variant::Long(r ^ kBit31 ^ x31 ^ y31);
    } else if (x30 | y30) {
      // One operand has bit 30 and the low parts carried into it as well, so bit 30 clears and the
      // carry moves to bit 31. For 0x7FFFFFFF + 1, r is 0x40000000 and the result 0x80000000.
      if (r & kBit30) {
        result = Variant::Long(r ^ Signed(0xC0000000) ^ x31 ^ y31);
      } else {
        result = Variant::Long(r ^ kBit30 ^ x31 ^ y31);
      }
    } else {
      result = Variant::Long(r ^ x31 ^ y31);
    }
  });
  return result;
}

// Selects bit by bit: y where x is 1, z where x is 0. md5_G does the same with z as the selector
// between x and y.
Variant AdminPage::md5_F(int32_t x, int32_t y, int32_t z) {
  Variant result;
  Trap("md5_F", [&] { result = Variant::Long((x & y) | (~x & z)); });
  return result;
}

Variant AdminPage::md5_G(int32_t x, int32_t y, int32_t z) {
  Variant result;
  Trap("md5_G", [&] { result = Variant::Long((x & z) | (y & ~z)); });
  return result;
}

Variant AdminPage::md5_H(int32_t x, int32_t y, int32_t z) {
  Variant result;
  Trap("md5_H", [&] { result = Variant::Long(x ^ y ^ z); });
  return result;
}

Variant AdminPage::md5_I(int32_t x, int32_t y, int32_t z) {
  Variant result;
  Trap("md5_I", [&] { result = Variant::Long(y ^ (x | ~z)); });
  return result;
}

// Computes a = b + ((a + F(b,c,d) + x + ac) rotated left by s), and the other three differ only in
// the mixing function. The rotation must come before b is added. Only a is a reference, so the
// caller's other state words stay as they are.
void AdminPage::md5_FF(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s,
                       int32_t ac) {
  Trap("md5_FF", [&] {
    a = Word(AddUnsigned(a, Word(AddUnsigned(Word(AddUnsigned(Word(md5_F(b, c, d)), x)), ac))));
    a = Word(RotateLeft(a, s));
    a = Word(AddUnsigned(a, b));
  });
}

void AdminPage::md5_GG(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s,
                       int32_t ac) {
  Trap("md5_GG", [&] {
    a = Word(AddUnsigned(a, Word(AddUnsigned(Word(AddUnsigned(Word(md5_G(b, c, d)), x)), ac))));
    a = Word(RotateLeft(a, s));
    a = Word(AddUnsigned(a, b));
  });
}

void AdminPage::md5_HH(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s,
                       int32_t ac) {
  Trap("md5_HH", [&] {
    a = Word(AddUnsigned(a, Word(AddUnsigned(Word(AddUnsigned(Word(md5_H(b, c, d)), x)), ac))));
    a = Word(RotateLeft(a, s));
    a = Word(AddUnsigned(a, b));
  });
}

void AdminPage::md5_II(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s,
                       int32_t ac) {
  Trap("md5_II", [&] {
    a = Word(AddUnsigned(a, Word(AddUnsigned(Word(AddUnsigned(Word(md5_I(b, c, d)), x)), ac))));
    a = Word(RotateLeft(a, s));
    a = Word(AddUnsigned(a, b));
  });
}

Variant AdminPage::ConvertToWordArray(const Variant& sMessage) {
  Variant result;
  Trap("ConvertToWordArray", [&] {
    const int32_t length = CLng(ScriptLen(sMessage));  // Null has no length: error 94
    // Leaves room for the 0x80 mark and the two length words, rounded up to whole blocks of 16
    // words: length 55 gives 16 words, length 56 gives 32.
    const int32_t words = ((length + 8) / 64 + 1) * 16;
    VariantArray w(static_cast<size_t>(words), Variant::Long(0));
    const std::vector<int16_t> units = Cp936Units(CStr(sMessage));
    // The loop indexes units by length, so the two counts must agree.
    if (units.size() != static_cast<size_t>(length)) Raise(err::SubscriptOutOfRange);
    for (int32_t i = 0; i < length; ++i) {
      const int32_t at = i / 4, shift = 8 * (i % 4);
      const int32_t unit = units[static_cast<size_t>(i)];  // widened by sign
      // Characters fill a word from its low byte up. A double-byte code such as 0xB0A1 enters as
      // 0xFFFFB0A1, and its high bits stay set under the characters that follow in that word.
      // Masking the unit to one byte would change the hash of such texts.
      w[static_cast<size_t>(at)] = Variant::Long(Word(w[at]) | Word(LShift(unit, shift)));
    }
    const int32_t at = length / 4, shift = 8 * (length % 4);
    w[static_cast<size_t>(at)] = Variant::Long(Word(w[at]) | Word(LShift(0x80, shift)));
    // The length in bits as 64 bits, low word first: times 8 here, and the three bits that this
    // shift drops in the last word.
    w[static_cast<size_t>(words - 2)] = LShift(length, 3);
    w[static_cast<size_t>(words - 1)] = RShift(length, 29);
    result = Variant(std::move(w));
  });
  return result;
}

// Writes the low byte first, each byte with its high digit first: 0x12345678 gives "78563412".
Variant AdminPage::WordToHex(int32_t lValue) {
  Variant result;
  Trap("WordToHex", [&] {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 4; ++i) {
      const int32_t byte = Word(RShift(lValue, 8 * i)) & Word(m_lOnBits[7]);
      out += kHex[(byte >> 4) & 15];
      out += kHex[byte & 15];
    }
    result = Variant(std::move(out));
  });
  return result;
}

Variant AdminPage::MD5(const Variant& sMessage) {
  Variant result;
  Trap("MD5", [&] {
    // The tables must be filled before any helper runs, since the shifts read them and RShift
    // divides by their entries. The 64-bit arithmetic lets n = 30 reach 2^31 - 1 without overflow.
    for (int n = 0; n <= 30; ++n)
      m_lOnBits[n] = Variant::Long(static_cast<int32_t>((int64_t{1} << (n + 1)) - 1));
    for (int n = 0; n <= 30; ++n)
      m_l2Power[n] = Variant::Long(static_cast<int32_t>(int64_t{1} << n));

    const Variant words = ConvertToWordArray(sMessage);
    // ConvertToWordArray assigns its result last, so a failure in there arrives as a value that is
    // no array. Raising here leaves the digest Empty.
    if (!words.IsArray()) Raise(err::TypeMismatch);
    const VariantArray& x = words.array();

    int32_t a = Signed(0x67452301), b = Signed(0xEFCDAB89), c = Signed(0x98BADCFE),
            d = Signed(0x10325476);
    for (size_t k = 0; k + 16 <= x.size(); k += 16) {
      // The state before the block, added back after the four rounds.
      const int32_t aa = a, bb = b, cc = c, dd = d;
      // Each step updates one state word; the arguments turn a, b, c, d -> d, a, b, c.
      int32_t* s[4] = {&a, &b, &c, &d};
      auto run = [&](const Step(&round)[16], auto step) {
        for (int i = 0; i < 16; ++i) {
          // Pointers into the state, so each step sees what the one before it wrote. For i = 1 the
          // order is d, a, b, c, and d is the word updated.
          int32_t* v[4] = {s[(4 - i % 4) % 4], s[(5 - i % 4) % 4], s[(6 - i % 4) % 4],
                           s[(7 - i % 4) % 4]};
          (this->*step)(*v[0], *v[1], *v[2], *v[3], Word(x[k + round[i].k]), round[i].s,
                        Signed(round[i].t));
        }
      };
      run(kRound1, &AdminPage::md5_FF);
      run(kRound2, &AdminPage::md5_GG);
      run(kRound3, &AdminPage::md5_HH);
      run(kRound4, &AdminPage::md5_II);
      a = Word(AddUnsigned(a, aa));
      b = Word(AddUnsigned(b, bb));
      c = Word(AddUnsigned(c, cc));
      d = Word(AddUnsigned(d, dd));
    }
    // Words b and c are digits 9 to 24 of the full digest: "abc" gives 3cd24fb0d6963f7d. WordToHex
    // writes capitals, hence LCase.
    result = Variant(LCase(CStr(WordToHex(b)) + CStr(WordToHex(c))));
  });
  return result;
}

}  // namespace kestro
