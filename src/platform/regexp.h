// The script language's regular-expression object, over PCRE2.
//
// Patterns are written in the ECMAScript grammar the pages use; PCRE2 is set up so that they mean
// what that grammar says: "$" only at the very end (PCRE2_DOLLAR_ENDONLY), "." matching neither CR
// nor LF (CR, LF and CR LF are the line terminators), "\w" ASCII only. Text is UTF-8 (a malformed
// byte of a subject counts as U+FFFD, and comes out as that in a replacement). A match runs
// on the heap under a match limit and a heap limit, so no subject can exhaust the stack or run for
// long: a limit hit raises a ScriptError, as does a pattern that does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// One match of Execute.
struct RegExpMatch {
  std::string value;                    // the matched text
  size_t first_index = 0;               // byte offset in the (well-formed) subject
  std::vector<std::string> submatches;  // the groups; empty text for a group that took no part
};

// The match collection of Execute.
struct RegExpMatches {
  std::vector<RegExpMatch> items;
  size_t Count() const { return items.size(); }
};

class RegExp {
 public:
  std::string Pattern;
  bool IgnoreCase = false;
  bool Global = false;
  // The pattern is a literal text (PCRE2_LITERAL): no character has a meaning and there are no
  // groups; "$&" in a replacement stands for the matched text.
  bool Literal = false;

  // Limits of one match attempt; the defaults bound a megabyte of subject comfortably.
  uint32_t match_limit = 10'000'000;
  uint32_t heap_limit_kib = 32 * 1024;

  // Replaces the first match (every match when Global) by `replacement`, in which "$1".."$99"
  // stand for groups, "$&" for the match, "$`" and "$'" for the text before and after it and "$$"
  // for "$"; any other "$" stands for itself.
  std::string Replace(std::string_view subject, std::string_view replacement) const;
  // The first match (every match when Global), left to right and without overlaps.
  RegExpMatches Execute(std::string_view subject) const;
  bool Test(std::string_view subject) const;
};

}  // namespace kestro
