// Text: UTF-8 inside, CP936 (GBK) at the edges, lengths and positions in UTF-16 units.
//
// The script language counted a string's length in UTF-16 units, so a Chinese character counts 1
// and a character outside the Basic Multilingual Plane counts 2. Every helper here that takes or
// gives a position or a length counts that way; positions are 1-based as the script language's
// were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

std::u16string ToUtf16(std::string_view utf8);  // malformed bytes become U+FFFD
std::string ToUtf8(std::u16string_view utf16);  // lone surrogates become U+FFFD
size_t Utf16Length(std::string_view utf8);

// Mid(s, start, length) with a 1-based start; length npos takes the rest.
std::string Mid(std::string_view s, size_t start, size_t length = std::u16string::npos);
std::string Left(std::string_view s, size_t length);
std::string Right(std::string_view s, size_t length);
// 1-based position of `what` in `s` from `start`, 0 when absent (binary comparison).
size_t InStr(std::string_view s, std::string_view what, size_t start = 1);
// The same, comparing letters without regard to case.
size_t InStrIgnoreCase(std::string_view s, std::string_view what, size_t start = 1);

// Case mapping of ASCII and full-width Latin letters; other characters stay as they are.
std::string LCase(std::string_view s);
std::string UCase(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Blanks (U+0020 only) removed at both ends, as the script language's Trim.
std::string Trim(std::string_view s);
std::string Replace(std::string_view s, std::string_view what, std::string_view with);
std::vector<std::string> Split(std::string_view s, std::string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// CP936 at the edges. Encoding writes a character that CP936 lacks as a numeric character reference
// ("&#NNNN;"); EncodeCp936Strict writes it as "?". Decoding turns a malformed byte into U+FFFD.
std::string EncodeCp936(std::string_view utf8);
// The same in the text's own buffer: a page's whole text is turned over without a copy.
void EncodeCp936InPlace(std::string& text);
std::string EncodeCp936Strict(std::string_view utf8);
std::string DecodeCp936(std::string_view bytes);
// The character whose CP936 code is `code` (a byte below 0x80, or lead byte * 256 + trail byte); an
// empty string when there is none.
std::string Cp936Char(unsigned code);
// The CP936 code of each UTF-16 unit of the text, as a signed 16-bit value: 0..255 for a single
// byte, the two bytes (lead high) for a double-byte character, 63 ("?") for a unit CP936 lacks.
std::vector<int16_t> Cp936Units(std::string_view utf8);

// HTML encoding for text and attribute values: & < > " and ' become entities.
std::string HtmlEncode(std::string_view s);
// The host's Server.HTMLEncode: & < > and " become entities.
std::string ServerHtmlEncode(std::string_view s);
// Escape for a single-quoted client-side script string: backslash, apostrophe, CR, LF and "<".
std::string ScriptStringEscape(std::string_view s);
// URL encoding of the text's CP936 bytes: letters and digits stay, a blank becomes "+", every other
// byte "%XX" (upper-case hex).
std::string UrlEncodeCp936(std::string_view utf8);
// Percent-decoding of a query or form component ("+" is a blank) to raw bytes.
std::string PercentDecode(std::string_view s);

}  // namespace kestro
