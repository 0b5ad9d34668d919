// Regular expressions over PCRE2, with the ECMAScript meaning of the pages' patterns.
#include "platform/regexp.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

#include "platform/text.h"
#include "platform/variant.h"

namespace kestro {

namespace {

// Error numbers of the script runtime's regular-expression object.
constexpr int32_t kSyntaxError = 5017;
constexpr int32_t kOutOfStack = 28;

struct CodeDeleter {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

// One compiled pattern with its match context and match data, for the length of one call.
class Compiled {
 public:
  explicit Compiled(const RegExp& re) {
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> cctx(
        pcre2_compile_context_create(nullptr));
    if (!cctx) Raise(7, "Out of memory");
    pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_ANYCRLF);
    uint32_t options = PCRE2_UTF;
    if (re.IgnoreCase) options |= PCRE2_CASELESS;
    if (re.Literal) {
      options |= PCRE2_LITERAL;
    } else {
      // "$" at the end only; \uXXXX escapes, "[]" and "[^]", and back references to groups that
      // took no part, as ECMAScript has them.
      options |= PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                 PCRE2_MATCH_UNSET_BACKREF;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re.Pattern.data()), re.Pattern.size(),
                              options, &error, &offset, cctx.get()));
    if (!code_) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      Raise(kSyntaxError, std::string("Syntax error in regular expression: ") +
                              reinterpret_cast<const char*>(message));
    }
    mctx_.reset(pcre2_match_context_create(nullptr));
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!mctx_ || !data_) Raise(7, "Out of memory");
    pcre2_set_match_limit(mctx_.get(), re.match_limit);
    pcre2_set_heap_limit(mctx_.get(), re.heap_limit_kib);
    uint32_t groups = 0;
    pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    groups_ = groups;
  }

  // Finds the next match at or after `start`; false when there is none. The subject is valid
  // UTF-8 (see Subject), so PCRE2 need not check it again at every call of a global walk, which
  // would cost the whole subject's length each time.
  bool Match(std::string_view subject, size_t start) {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), start, PCRE2_NO_UTF_CHECK, data_.get(), mctx_.get());
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_NOMEMORY) {
      Raise(kOutOfStack, "Out of stack space");
    }
    if (rc < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(rc, message, sizeof message);
      Raise(kSyntaxError, reinterpret_cast<const char*>(message));
    }
    ovector_ = pcre2_get_ovector_pointer(data_.get());
    return true;
  }

  size_t begin() const { return ovector_[0]; }
  size_t end() const { return ovector_[1]; }
  size_t groups() const { return groups_; }
  // Group n (0 is the whole match); empty for a group that took no part.
  std::string_view Group(std::string_view subject, size_t n) const {
    const PCRE2_SIZE b = ovector_[2 * n], e = ovector_[2 * n + 1];
    if (b == PCRE2_UNSET || e < b) return {};
    return subject.substr(b, e - b);
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> mctx_;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data_;
  PCRE2_SIZE* ovector_ = nullptr;
  size_t groups_ = 0;
};

// The subject as valid UTF-8: malformed bytes become U+FFFD, as wherever text is decoded.
std::string Subject(std::string_view s) {
  std::string clean = ToUtf8(ToUtf16(s));
  if (clean != s) return clean;
  return std::string(s);
}

// Length of the UTF-8 character at `pos` (1 for a stray byte), so an empty match moves on by one
// character, as ECMAScript moves on by one.
size_t CharLength(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (pos + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Visits every match (the first only unless `global`), left to right without overlaps.
template <class F>
void ForEachMatch(Compiled& c, std::string_view subject, bool global, F&& visit) {
  size_t start = 0;
  while (start <= subject.size() && c.Match(subject, start)) {
    visit();
    if (!global) return;
    if (c.end() > c.begin()) {
      start = c.end();
    } else if (c.end() >= subject.size()) {
      return;
    } else {
      start = c.end() + CharLength(subject, c.end());
    }
  }
}

void AppendReplacement(std::string& out, std::string_view replacement, const Compiled& c,
                       std::string_view subject) {
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char ch = replacement[i];
    if (ch != '$' || i + 1 == replacement.size()) {
      out += ch;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '&') {
      out += c.Group(subject, 0);
      ++i;
    } else if (next == '`') {
      out += subject.substr(0, c.begin());
      ++i;
    } else if (next == '\'') {
      out += subject.substr(c.end());
      ++i;
    } else if (next >= '0' && next <= '9') {
      // Two digits when they name a group, else one digit when it does, else a plain "$".
      const size_t one = static_cast<size_t>(next - '0');
      size_t two = 0;
      const bool has_two =
          i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9';
      if (has_two) two = one * 10 + static_cast<size_t>(replacement[i + 2] - '0');
      if (has_two && two >= 1 && two <= c.groups()) {
        out += c.Group(subject, two);
        i += 2;
      } else if (one >= 1 && one <= c.groups()) {
        out += c.Group(subject, one);
        ++i;
      } else {
        out += '$';
      }
    } else {
      out += '$';
    }
  }
}

}  // namespace

std::string RegExp::Replace(std::string_view text, std::string_view replacement) const {
  Compiled c(*this);
  const std::string clean = Subject(text);
  const std::string_view subject = clean;
  std::string out;
  size_t copied = 0;
  ForEachMatch(c, subject, Global, [&] {
    const size_t begin = std::max(c.begin(), copied);
    out.append(subject.substr(copied, begin - copied));
    AppendReplacement(out, replacement, c, subject);
    copied = std::max(c.end(), begin);
  });
  out.append(subject.substr(copied));
  return out;
}

RegExpMatches RegExp::Execute(std::string_view text) const {
  Compiled c(*this);
  const std::string clean = Subject(text);
  const std::string_view subject = clean;
  RegExpMatches matches;
  ForEachMatch(c, subject, Global, [&] {
    RegExpMatch m;
    m.value = std::string(c.Group(subject, 0));
    m.first_index = c.begin();
    for (size_t g = 1; g <= c.groups(); ++g)
      m.submatches.emplace_back(c.Group(subject, g));
    matches.items.push_back(std::move(m));
  });
  return matches;
}

bool RegExp::Test(std::string_view text) const {
  Compiled c(*this);
  return c.Match(Subject(text), 0);
}

}  // namespace kestro
