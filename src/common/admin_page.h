// The two administration pages (sign-in and console) carry the site's 16-digit MD5 and its two
// tables, besides everything every page has.
#pragma once

#include <array>

#include "common/page.h"

namespace kestro {

class AdminPage : public Page {
 public:
  AdminPage(const PageContext& context, std::string page_path);

  // The site's 16-digit MD5: the middle 16 lower-case hex digits of the RFC 1321 digest of the text
  // taken one unit per character (its CP936 code as a signed 16-bit value). Empty after a trapped
  // error (a Null argument).
  Variant MD5(const Variant& sMessage);

  // m_lOnBits(n) = 2^(n+1) - 1 and m_l2Power(n) = 2^n, refilled by every MD5 call.
  std::array<Variant, 31> m_lOnBits;
  std::array<Variant, 31> m_l2Power;

 private:
  void md5_FF(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s, int32_t ac);
  void md5_GG(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s, int32_t ac);
  void md5_HH(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s, int32_t ac);
  void md5_II(int32_t& a, int32_t b, int32_t c, int32_t d, int32_t x, int32_t s, int32_t ac);
  Variant LShift(int32_t lValue, int32_t iShiftBits);
  Variant RShift(int32_t lValue, int32_t iShiftBits);
  Variant RotateLeft(int32_t lValue, int32_t iShiftBits);
  Variant AddUnsigned(int32_t lX, int32_t lY);
  Variant md5_F(int32_t x, int32_t y, int32_t z);
  Variant md5_G(int32_t x, int32_t y, int32_t z);
  Variant md5_H(int32_t x, int32_t y, int32_t z);
  Variant md5_I(int32_t x, int32_t y, int32_t z);
  Variant ConvertToWordArray(const Variant& sMessage);
  Variant WordToHex(int32_t lValue);
};

}  // namespace kestro
