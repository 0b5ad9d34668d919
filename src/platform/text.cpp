// UTF-8/UTF-16 helpers and the CP936 code page.
//
// CP936 is turned into two lookup tables once, from glibc's iconv ("CP936"), so that encoding a
// response or decoding a request value costs a table lookup per character and no iconv call.
#include "platform/text.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace kestro {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A surrogate passed in would be written as it stands, which is not valid UTF-8, so ToUtf8
// replaces lone ones first. U+4E2D takes the three-byte branch and gives E4 B8 AD.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at s[i], advancing i; malformed input gives U+FFFD and one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. E4 B8 AD starts as 4, becomes 0x138 and ends as 0x4E2D.
  uint32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is used up, so the byte that broke the sequence is read again on its
      // own: E4 41 42 gives U+FFFD, "A", "B".
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte overlong forms need no test here, since the leads C0 and C1 already got length 0
  // above.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// The two CP936 tables: code -> UTF-16 unit and BMP unit -> code (0 where there is none).
struct Cp936Tables {
  std::array<char16_t, 65536> to_unicode{};
  std::array<uint16_t, 65536> from_unicode{};

  Cp936Tables() {
    // ASCII is entered without iconv, so it still works when iconv_open fails below; every other
    // character then counts as one CP936 lacks.
    for (unsigned b = 0; b < 0x80; ++b) {
      to_unicode[b] = static_cast<char16_t>(b);
      from_unicode[b] = static_cast<uint16_t>(b);
    }
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    auto convert = [&](const char* in, size_t in_len) -> char16_t {
      char out[8];
      char* ip = const_cast<char*>(in);
      char* op = out;
      size_t il = in_len, ol = sizeof out;
      // Puts the converter back into its initial state, so that a pair that failed cannot affect
      // the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return 0;
      if (sizeof out - ol != 2) return 0;  // nothing of CP936 lies outside the BMP
      // UTF-16LE puts the low byte first whatever the byte order of the machine, so the unit is
      // assembled by hand. A result of 0 can mean "no character", because U+0000 was entered with
      // the ASCII range.
      return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                   (static_cast<unsigned char>(out[1]) << 8));
    };
    const char single = static_cast<char>(0x80);
    if (char16_t u = convert(&single, 1)) {
      to_unicode[0x80] = u;
      from_unicode[u] = 0x80;
    }
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char16_t u = convert(in, 2);
        if (!u) continue;
        const unsigned code = lead << 8 | trail;
        to_unicode[code] = u;
        // When several codes give the same unit, the first one entered stays, which is the lowest;
        // a unit already held by the single byte 0x80 keeps that shorter code.
        if (!from_unicode[u]) from_unicode[u] = static_cast<uint16_t>(code);
      }
    }
    iconv_close(cd);
  }
};

// The first call pays for the whole build, one conversion for each of 126 leads times 190 trails,
// 23,940 in all; later calls only return the reference.
const Cp936Tables& Tables() {
  static const Cp936Tables tables;  // immutable once built; C++ makes the first use thread-safe
  return tables;
}

// The length of the run of ASCII bytes at the start of `s`, read sixteen (or eight) bytes at a
// time: most of a page is ASCII markup, which CP936 keeps byte for byte.
size_t AsciiPrefix(std::string_view s) {
  size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= s.size(); n += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + n));
    if (const int high = _mm_movemask_epi8(block))
      return n + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(high)));
  }
#endif
  for (; n + 8 <= s.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + n, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (n < s.size() && static_cast<unsigned char>(s[n]) < 0x80)
    ++n;
  return n;
}

// The code point of the well-formed three-byte character whose four bytes from its first are `w`
// (the first in the lowest eight bits), or 0 when they are no such character: Chinese text is read
// four bytes at a time without the general decoder's checks.
inline uint32_t ThreeByteCharacter(uint32_t w) {
  if ((w & 0xC0C0F0u) != 0x8080E0u) return 0;
  const uint32_t cp = (w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w & 0x3F0000u) >> 16;
  if (cp < 0x800 || (cp & 0xF800u) == 0xD800u) return 0;  // overlong, or a surrogate
  return cp;
}

inline uint32_t FourBytesAt(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

#if defined(__x86_64__)
// Whether this processor shuffles bytes in vector registers (SSSE3): every x86-64 one since 2006,
// but not the architecture's baseline, which the build targets.
bool HasByteShuffle() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}

// The CP936 bytes of the four three-byte characters at `p` (which has sixteen bytes to read), as
// eight bytes in memory order, when each of them is well formed and has a double-byte code; else
// 0, and the characters are left to the loop that takes one at a time. Chinese text is mostly such
// characters: one test of the bytes' shape covers four of them, their code points come out
// together, and their codes go out in one store.
[[gnu::target("ssse3")]] uint64_t FourDoubleByteCodes(const char* p, const uint16_t* from_unicode) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Lead bytes 1110xxxx at 0, 3, 6 and 9, continuation bytes 10xxxxxx between them; the last four
  // bytes are not looked at.
  const __m128i shape_mask =
      _mm_setr_epi8(-16, -64, -64, -16, -64, -64, -16, -64, -64, -16, -64, -64, 0, 0, 0, 0);
  const __m128i shape =
      _mm_setr_epi8(-32, -128, -128, -32, -128, -128, -32, -128, -128, -32, -128, -128, 0, 0, 0, 0);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(in, shape_mask), shape)) != 0xFFFF) return 0;
  // Each character in a 32-bit lane: its lead byte << 16 | its second byte << 8 | its third.
  const __m128i lanes =
      _mm_shuffle_epi8(in, _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1));
  const __m128i cp =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi32(0x3F)),
                                _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x3F00)), 2)),
                   _mm_srli_epi32(_mm_and_si128(lanes, _mm_set1_epi32(0x0F0000)), 4));
  // Overlong forms (below U+0800) and surrogates are malformed.
  const __m128i malformed = _mm_or_si128(
      _mm_cmplt_epi32(cp, _mm_set1_epi32(0x800)),
      _mm_cmpeq_epi32(_mm_and_si128(cp, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)));
  if (_mm_movemask_epi8(malformed)) return 0;
  alignas(16) uint32_t points[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(points), cp);
  const uint64_t c0 = from_unicode[points[0]], c1 = from_unicode[points[1]],
                 c2 = from_unicode[points[2]], c3 = from_unicode[points[3]];
  // A code below 0x100 takes one byte, and 0 is a character CP936 lacks.
  if ((c0 < 0x100) | (c1 < 0x100) | (c2 < 0x100) | (c3 < 0x100)) return 0;
  // Each code's lead byte goes first.
  const uint64_t codes = c0 | c1 << 16 | c2 << 32 | c3 << 48;
  return (codes & 0x00FF00FF00FF00FFull) << 8 | (codes >> 8 & 0x00FF00FF00FF00FFull);
}
#endif

// The code point of the four-byte character whose bytes are `w`, as ThreeByteCharacter reads
// them, or 0 when they are no such character. CP936 has nothing outside the Basic Multilingual
// Plane, so each is a character it lacks.
inline uint32_t FourByteCharacter(uint32_t w) {
  if ((w & 0xC0C0C0F8u) != 0x808080F0u) return 0;
  const uint32_t cp =
      (w & 0x07u) << 18 | (w & 0x3F00u) << 4 | (w & 0x3F0000u) >> 10 | (w & 0x3F000000u) >> 24;
  return cp >= 0x10000 && cp <= 0x10FFFF ? cp : 0;
}

// Walks the text as the encoder sees it: runs of ASCII, which CP936 keeps byte for byte
// (`ascii(from, length)`), characters CP936 has (`code(code)`, a byte below 0x100 or lead byte *
// 256 + trail byte) and characters it lacks (`lacking(code point, where the text goes on)`),
// malformed bytes among them as U+FFFD. EncodeWith walks the same way in a loop of its own.
template <class Ascii, class Code, class Lacking>
inline __attribute__((always_inline)) void ForEachPiece(std::string_view utf8, Ascii&& ascii,
                                                        Code&& code, Lacking&& lacking) {
  const uint16_t* from_unicode = Tables().from_unicode.data();
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      const size_t run = AsciiPrefix(utf8.substr(i));
      ascii(i, run);
      i += run;
      continue;
    }
    for (; utf8.size() - i >= 4; i += 3) {
      const uint32_t cp = ThreeByteCharacter(FourBytesAt(utf8.data() + i));
      if (cp == 0) break;
      if (const uint16_t c = from_unicode[cp])
        code(c);
      else
        lacking(cp, i + 3);
    }
    if (i == utf8.size() || static_cast<unsigned char>(utf8[i]) < 0x80) continue;
    if (utf8.size() - i >= 4) {
      if (const uint32_t cp = FourByteCharacter(FourBytesAt(utf8.data() + i))) {
        i += 4;
        lacking(cp, i);
        continue;
      }
    }
    const uint32_t cp = NextCodePoint(utf8, i);
    const uint16_t c = cp < 0x10000 ? from_unicode[cp] : 0;
    if (c == 0)
      lacking(cp, i);
    else
      code(c);
  }
}

// The number of bytes EncodeWith makes of the text.
template <class Replacement>
size_t EncodedSize(std::string_view utf8) {
  size_t size = 0;
  ForEachPiece(
      utf8, [&](size_t, size_t n) { size += n; }, [&](uint16_t c) { size += c < 0x100 ? 1 : 2; },
      [&](uint32_t cp, size_t) { size += Replacement::Length(cp); });
  return size;
}

// Writes one code of CP936 (a byte below 0x100, or lead byte * 256 + trail byte) at `at`; returns
// its length.
inline size_t WriteCode(char* at, uint16_t c) {
  if (c < 0x100) {
    *at = static_cast<char>(c);
    return 1;
  }
  at[0] = static_cast<char>(c >> 8);
  at[1] = static_cast<char>(c & 0xFF);
  return 2;
}

// The rest of EncodeWith from the first character CP936 lacks, `cp`, on: the first `done` bytes of
// `out` are written, and `rest` is the text after that character. Its replacement may be longer
// than the character, so the rest is counted and the output moved once into a buffer of the exact
// size. Making room as the output grew, with each replacement, once cost the rest of the text
// again.
template <class Replacement>
[[gnu::noinline]] std::string FinishWith(const std::string& out, size_t done, uint32_t cp,
                                         std::string_view rest) {
  std::string exact(done + Replacement::Length(cp) + EncodedSize<Replacement>(rest), '\0');
  std::memcpy(exact.data(), out.data(), done);
  char* o = Replacement::Write(cp, exact.data() + done);
  ForEachPiece(
      rest,
      [&](size_t from, size_t n) {
        std::memcpy(o, rest.data() + from, n);
        o += n;
      },
      [&](uint16_t c) { o += WriteCode(o, c); },
      [&](uint32_t lacking, size_t) { o = Replacement::Write(lacking, o); });
  return exact;
}

// Turns the text into CP936 in its own buffer, a character CP936 lacks written as `Replacement`
// writes it. Every character CP936 has takes no more bytes there than in UTF-8, so the output
// never gets ahead of the input and the text is rewritten in one pass where it lies, until a
// character CP936 lacks comes (FinishWith writes the rest into a buffer of its own). A page is
// mostly ASCII, which stays where it is: nothing is stored while the output keeps pace with the
// input, and a page's text needs no second buffer of its size.
//
// The loop keeps its place in the input and the output in locals whose address is never taken: a
// store through a char pointer may alias anything that is, and made the compiler reload them after
// every byte written.
template <class Replacement>
void EncodeInPlace(std::string& text) {
  const uint16_t* const from_unicode = Tables().from_unicode.data();
  const std::string_view utf8 = text;
  char* const base = text.data();
  const char* const in = base;
  const size_t size = utf8.size();
  size_t i = 0, o = 0;
  uint32_t cp = 0;  // the first character CP936 lacks, once one comes
  while (i < size) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
#if defined(__SSE2__)
      // A block is stored only once it is known to be all ASCII, as all of it is then consumed:
      // o <= i, so the store overwrites no input still to be read.
      int high = 0;
      while (size - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        high = _mm_movemask_epi8(block);
        if (high) break;
        if (o != i) _mm_storeu_si128(reinterpret_cast<__m128i*>(base + o), block);
        i += 16;
        o += 16;
      }
      if (high) {
        const auto run = static_cast<size_t>(std::countr_zero(static_cast<unsigned>(high)));
        if (o != i) std::memmove(base + o, in + i, run);
        i += run;
        o += run;
        continue;
      }
#endif
      const size_t run = AsciiPrefix(utf8.substr(i));
      if (o != i) std::memmove(base + o, in + i, run);
      i += run;
      o += run;
      continue;
    }
    // A character's code is written only after all of its bytes were read, and never past them.
#if defined(__x86_64__)
    // Four at a time while they last: the store of their eight bytes at o <= i stays below i + 12.
    if (HasByteShuffle()) {
      for (uint64_t codes; size - i >= 16 && (codes = FourDoubleByteCodes(in + i, from_unicode));
           i += 12, o += 8)
        std::memcpy(base + o, &codes, 8);
    }
#endif
    for (; size - i >= 4; i += 3) {
      cp = ThreeByteCharacter(FourBytesAt(in + i));
      if (cp == 0) break;
      const uint16_t c = from_unicode[cp];
      if (c == 0) {
        text = FinishWith<Replacement>(text, o, cp, utf8.substr(i + 3));
        return;
      }
      o += WriteCode(base + o, c);
    }
    if (i == size || static_cast<unsigned char>(in[i]) < 0x80) continue;
    if (size - i >= 4) {
      cp = FourByteCharacter(FourBytesAt(in + i));
      if (cp != 0) {
        text = FinishWith<Replacement>(text, o, cp, utf8.substr(i + 4));
        return;
      }
    }
    size_t next = i;  // i itself stays a register
    cp = NextCodePoint(utf8, next);
    i = next;
    const uint16_t c = cp < 0x10000 ? from_unicode[cp] : 0;
    if (c == 0) {
      text = FinishWith<Replacement>(text, o, cp, utf8.substr(i));
      return;
    }
    o += WriteCode(base + o, c);
  }
  text.resize(o);
}

// A character CP936 lacks as a numeric character reference, "&#" and its decimal code point and
// ";": what a browser shows as the character.
struct CharacterReference {
  static size_t Length(uint32_t cp) {
    const size_t digits = cp < 10        ? 1
                          : cp < 100     ? 2
                          : cp < 1000    ? 3
                          : cp < 10000   ? 4
                          : cp < 100000  ? 5
                          : cp < 1000000 ? 6
                                         : 7;
    return digits + 3;
  }
  static char* Write(uint32_t cp, char* out) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const size_t length = Length(cp);
    out[0] = '&';
    out[1] = '#';
    char* digit = out + length - 1;
    *digit = ';';
    for (; cp >= 100; cp /= 100) {
      digit -= 2;
      std::memcpy(digit, kPairs + 2 * (cp % 100), 2);
    }
    if (cp >= 10) {
      digit -= 2;
      std::memcpy(digit, kPairs + 2 * cp, 2);
    } else {
      *--digit = static_cast<char>('0' + cp);
    }
    return out + length;
  }
};

// A character CP936 lacks as "?", where a reference would not be read as one.
struct QuestionMark {
  static size_t Length(uint32_t) { return 1; }
  static char* Write(uint32_t, char* out) {
    *out = '?';
    return out + 1;
  }
};

// Only ASCII letters and their fullwidth forms change, U+FF21 to U+FF41 for instance; accented,
// Greek and Cyrillic letters stay as they are.
char16_t FoldCase(char16_t c, bool to_lower) {
  if (to_lower) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  } else {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  }
  return c;
}

std::string MapCase(std::string_view s, bool to_lower) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(FoldCase(b, to_lower));
      ++i;
      continue;
    }
    const size_t start = i;
    const uint32_t cp = NextCodePoint(s, i);
    // A character that does not change is copied from its source bytes, not encoded again, so
    // malformed bytes survive instead of turning into U+FFFD. The output has as many bytes as the
    // input.
    if (cp < 0x10000 && cp != FoldCase(static_cast<char16_t>(cp), to_lower)) {
      AppendUtf8(out, FoldCase(static_cast<char16_t>(cp), to_lower));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = NextCodePoint(utf8, i);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // A code point above the BMP becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A half without its partner has no UTF-8 form. Mid and Right can produce one by cutting
      // through a pair.
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Counts the units ToUtf16 would produce without building the text, so lengths agree with the
// positions that Mid and InStr use.
size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      ++n;
      continue;
    }
    n += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string Mid(std::string_view s, size_t start, size_t length) {
  const std::u16string u = ToUtf16(s);
  // Positions count from 1. The test keeps start - 1 from wrapping at 0 and substr from throwing
  // past the end; a length that is too large is cut by substr, so Mid("abcd", 3, 9) gives "cd".
  if (start < 1 || start > u.size()) return {};
  return ToUtf8(std::u16string_view(u).substr(start - 1, length));
}

std::string Left(std::string_view s, size_t length) {
  return Mid(s, 1, length);
}

std::string Right(std::string_view s, size_t length) {
  const std::u16string u = ToUtf16(s);
  // Keeps the subtraction below from wrapping, and returns the text byte for byte, without the
  // trip through UTF-16.
  if (length >= u.size()) return std::string(s);
  return ToUtf8(std::u16string_view(u).substr(u.size() - length));
}

size_t InStr(std::string_view s, std::string_view what, size_t start) {
  const std::u16string u = ToUtf16(s), w = ToUtf16(what);
  // A start one past the end is allowed, where only an empty text can be found: InStr("abc", "",
  // 4) is 4. Otherwise 0 means not found.
  if (start < 1 || start > u.size() + 1) return 0;
  const size_t pos = u.find(w, start - 1);
  return pos == std::u16string::npos ? 0 : pos + 1;
}

size_t InStrIgnoreCase(std::string_view s, std::string_view what, size_t start) {
  // Folding maps one UTF-16 unit to one, so the position found in the folded text holds for the
  // original too.
  return InStr(LCase(s), LCase(what), start);
}

std::string LCase(std::string_view s) {
  return MapCase(s, true);
}
std::string UCase(std::string_view s) {
  return MapCase(s, false);
}
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return LCase(a) == LCase(b);
}

// Only the space U+0020 is removed; tabs, line breaks and the ideographic space stay.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ')
    ++b;
  while (e > b && s[e - 1] == ' ')
    --e;
  return std::string(s.substr(b, e - b));
}

std::string Replace(std::string_view s, std::string_view what, std::string_view with) {
  // An empty text would be found at the same place forever. The search goes on behind each hit and
  // never looks at inserted text, so replacing "aa" by "b" in "aaa" gives "ba".
  if (what.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(what, pos)) != std::string_view::npos; pos = hit + what.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(with);
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view separator) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(separator, pos)) != std::string_view::npos;
       pos = hit + separator.size()) {
    parts.emplace_back(s.substr(pos, hit - pos));
  }
  // The rest is added even when empty, so there is at least one part, and "a,,b" split at ","
  // gives "a", "" and "b".
  parts.emplace_back(s.substr(pos));
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string EncodeCp936(std::string_view utf8) {
  std::string text(utf8);
  EncodeInPlace<CharacterReference>(text);
  return text;
}

void EncodeCp936InPlace(std::string& text) {
  EncodeInPlace<CharacterReference>(text);
}

std::string EncodeCp936Strict(std::string_view utf8) {
  std::string text(utf8);
  EncodeInPlace<QuestionMark>(text);
  return text;
}

std::string DecodeCp936(std::string_view bytes) {
  const auto& t = Tables();
  std::string out;
  // A two-byte code grows to at most three UTF-8 bytes, hence half as much again; single bytes
  // that become three can exceed this, and the string then grows.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (b >= 0x81 && b <= 0xFE && i + 1 < bytes.size() &&
               t.to_unicode[b << 8 | static_cast<unsigned char>(bytes[i + 1])]) {
      AppendUtf8(out, t.to_unicode[b << 8 | static_cast<unsigned char>(bytes[i + 1])]);
      i += 2;
    } else {
      // Reached by 0x80, by 0xFF and by a lead byte without a valid trail. Only that one byte is
      // used up, so 81 20 gives U+FFFD and then a space.
      AppendUtf8(out, b == 0x80 && t.to_unicode[0x80] ? t.to_unicode[0x80] : kReplacement);
      ++i;
    }
  }
  return out;
}

std::string Cp936Char(unsigned code) {
  if (code > 0xFFFF) return {};
  const char16_t u = Tables().to_unicode[code];
  // The table holds 0 both for NUL and for codes without a character; code 0 gives a one-byte
  // text, the others an empty one.
  if (!u && code != 0) return {};
  std::string out;
  AppendUtf8(out, u);
  return out;
}

std::vector<int16_t> Cp936Units(std::string_view utf8) {
  const auto& t = Tables();
  std::vector<int16_t> units;
  for (char16_t u : ToUtf16(utf8)) {
    // Works on UTF-16 units, so a character above the BMP yields two question marks (63), one for
    // each half. Two-byte codes come out negative as int16_t: 0xD6D0 is -10544.
    const uint16_t code = u >= 0xD800 && u <= 0xDFFF ? 0 : t.from_unicode[u];
    units.push_back(u == 0 ? 0 : code == 0 ? 63 : static_cast<int16_t>(code));
  }
  return units;
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Whether any of the eight bytes of `word` is `byte`: x = word ^ byte * kEveryByte has a zero byte
// exactly where they are equal, and (x - kEveryByte) & ~x & (kEveryByte * 0x80) is non-zero
// exactly when x has a zero byte.
constexpr bool HasByte(uint64_t word, unsigned char byte) {
  const uint64_t x = word ^ (kEveryByte * byte);
  return ((x - kEveryByte) & ~x & (kEveryByte * 0x80)) != 0;
}

// The length of the start of `s` that holds none of `Bytes`, read eight bytes at a time: the
// escapes below copy text between the bytes they replace in one piece.
template <unsigned char... Bytes>
size_t PrefixWithout(std::string_view s) {
  static_assert(((Bytes < 0x80) && ...), "a word of bytes above 0x7F is skipped");
  size_t n = 0;
  for (; n + 8 <= s.size(); n += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + n, 8);
    // Bytes of characters outside ASCII, as in Chinese text, are none of them.
    if ((word & (kEveryByte * 0x80)) == kEveryByte * 0x80) continue;
    if ((HasByte(word, Bytes) || ...)) break;
  }
  while (n < s.size() && ((static_cast<unsigned char>(s[n]) != Bytes) && ...))
    ++n;
  return n;
}

// Writes `s` with each of `Bytes` replaced by what `escape(out, byte)` appends.
template <unsigned char... Bytes, class Escape>
std::string EscapeBytes(std::string_view s, Escape&& escape) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t run = PrefixWithout<Bytes...>(s.substr(i));
    out.append(s.data() + i, run);
    i += run;
    if (i == s.size()) break;
    escape(out, s[i]);
    ++i;
  }
  return out;
}

// The entity of one of & < > " and the apostrophe.
void AppendEntity(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += "&#39;";
  }
}

}  // namespace

std::string HtmlEncode(std::string_view s) {
  return EscapeBytes<'&', '<', '>', '"', '\''>(s, AppendEntity);
}

std::string ServerHtmlEncode(std::string_view s) {
  return EscapeBytes<'&', '<', '>', '"'>(s, AppendEntity);
}

std::string ScriptStringEscape(std::string_view s) {
  return EscapeBytes<'\\', '\'', '\r', '\n', '<'>(s, [](std::string& out, char c) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += "\\x3C";
    }
  });
}

std::string UrlEncodeCp936(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : EncodeCp936Strict(utf8)) {
    // The unsigned value keeps c >> 4 within 0 to 15; a negative char would index before kHex.
    // Punctuation is escaped too, "." as %2E, and U+4E2D gives %D6%D0.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      i += 2;
    } else {
      // A "%" without two hex digits behind it stays as it is, so "100%" comes back unchanged. The
      // result is raw bytes, not yet decoded from CP936.
      out += s[i];
    }
  }
  return out;
}

}  // namespace kestro
