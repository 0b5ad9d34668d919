// Reading the pages' SQL text: tokenizer, clause finder, COUNT statement, key detection and
// script splitting.
#include "platform/ado/sql_text.h"

#include <array>
#include <cctype>

namespace kestro::ado::sql {
namespace {

// Bytes from 0x80 up count as letters, so a name with UTF-8 characters stays one token. The
// argument is unsigned because `std::isalpha` is undefined for negative values.
bool IsWordStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}
bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Index just past a quoted run that opened at `i` with `open` and closes with `close`, a doubled
// closing character standing for itself.
size_t SkipQuoted(std::string_view s, size_t i, char close) {
  // Steps over the opening character first, or a quote whose two ends are alike would close at
  // once. An unterminated run reaches the end of the text.
  ++i;
  while (i < s.size()) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// Index past a comment starting at `i`, or `i` when none starts there.
size_t SkipComment(std::string_view s, size_t i) {
  // `compare` takes at most two characters, so the last byte of the text can't match, and `i` may
  // equal the size, as it can when `ReturnsRows` calls this.
  if (s.compare(i, 2, "--") == 0) {
    size_t e = s.find('\n', i);
    return e == std::string_view::npos ? s.size() : e + 1;
  }
  if (s.compare(i, 2, "/*") == 0) {
    size_t e = s.find("*/", i + 2);
    return e == std::string_view::npos ? s.size() : e + 2;
  }
  return i;
}

// `word` must be lower case, as only the text's side is folded. Quoted names never match, so a
// column written `[order]` isn't taken for a keyword.
bool WordIs(std::string_view text, const Token& t, std::string_view word) {
  if (t.kind != Token::Word || t.end - t.begin != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[t.begin + i])) != word[i]) return false;
  }
  return true;
}

bool IsAggregate(std::string_view text, const Token& t) {
  static constexpr std::array<std::string_view, 10> kAggregates = {
      "count", "sum",          "min",        "max",       "avg",
      "total", "group_concat", "string_agg", "array_agg", "stdev"};
  for (auto a : kAggregates) {
    if (WordIs(text, t, a)) return true;
  }
  return false;
}

std::string_view Slice(std::string_view s, size_t b, size_t e) {
  return s.substr(b, e - b);
}

bool EqualsAscii(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

// Parameter indexes of the placeholders within [begin, end) of the text.
void ParamsIn(const Statement& st, size_t begin, size_t end, std::vector<size_t>& out) {
  // Counts each placeholder of the statement, also those outside the range, so the results index
  // the full parameter list. In `SELECT ? FROM t WHERE a=?`, the range from FROM onward yields
  // index 1.
  size_t index = 0;
  for (const Token& t : st.tokens) {
    if (t.kind != Token::Param) continue;
    if (t.begin >= begin && t.end <= end) out.push_back(index);
    ++index;
  }
}

}  // namespace

// Splits the text into tokens that refer to it by offset, dropping blanks and comments. A
// parenthesis carries the depth outside it and its contents one more: `f(x)` gives depths 0, 0, 1,
// 0. The clause finder relies on this to pass over subqueries by looking at depth 0 alone.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (size_t e = SkipComment(s, i); e != i) {
      i = e;
      continue;
    }
    const size_t b = i;
    Token::Kind kind;
    if (c == '\'') {
      i = SkipQuoted(s, i, '\'');
      kind = Token::String;
    } else if (c == '"') {
      i = SkipQuoted(s, i, '"');
      kind = Token::QuotedName;
    } else if (c == '[') {
      i = SkipQuoted(s, i, ']');
      kind = Token::QuotedName;
    } else if (c == '`') {
      i = SkipQuoted(s, i, '`');
      kind = Token::QuotedName;
    } else if (IsWordStart(c)) {
      while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i])))
        ++i;
      kind = Token::Word;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // Letters and dots are taken along, so `1.5` and `0x1F` are single tokens; whoever wants an
      // integer must check the characters.
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.'))
        ++i;
      kind = Token::Number;
    } else if (c == '?') {
      ++i;
      kind = Token::Param;
    } else if (c == '(') {
      out.push_back({Token::Open, b, ++i, depth++});
      continue;
    } else if (c == ')') {
      // An unmatched closing parenthesis leaves the depth at 0 rather than making it negative.
      if (depth > 0) --depth;
      out.push_back({Token::Close, b, ++i, depth});
      continue;
    } else if (c == ';') {
      ++i;
      kind = Token::Semicolon;
    } else {
      // Punctuation is one character per token: `>=` becomes `>` and `=`. `KeyFromWhere` therefore
      // sees `>` right after the name in `id >= 5` and doesn't take it for an equality.
      ++i;
      kind = Token::Punct;
    }
    out.push_back({kind, b, i, depth});
  }
  return out;
}

// Removes the quotes and halves doubled closing characters: `[a]]b]` becomes `a]b`. An opening
// quote alone at the end of the text comes back as it is.
std::string NameOf(std::string_view text, const Token& t) {
  std::string_view raw = Slice(text, t.begin, t.end);
  if (t.kind != Token::QuotedName || raw.size() < 2) return std::string(raw);
  const char close = raw.front() == '[' ? ']' : raw.front();
  std::string name;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    name += raw[i];
    if (raw[i] == close && i + 2 < raw.size() && raw[i + 1] == close) ++i;
  }
  return name;
}

// Finds the clauses of a statement in one pass over its tokens. `from`, `where`, `order` and
// `clause_end` are token indexes, while `end_offset` is a byte offset into the text; they must not
// be mixed.
Statement Analyze(std::string_view text) {
  Statement st;
  st.text = text;
  st.tokens = Tokenize(text);
  const auto& tk = st.tokens;

  // The significant end: trailing semicolons dropped; anything after an inner one makes several.
  size_t last = tk.size();
  while (last > 0 && tk[last - 1].kind == Token::Semicolon)
    --last;
  for (size_t i = 0; i < last; ++i) {
    if (tk[i].kind == Token::Semicolon) st.several = true;
  }
  // Ends at the last token that counts, so a trailing semicolon or `--` comment is left out.
  // Either would spoil the text once `CountStatement` puts a parenthesis after it.
  st.end_offset = last ? tk[last - 1].end : 0;

  size_t first = 0;
  while (first < last && tk[first].kind == Token::Open)
    ++first;
  if (first >= last) return st;
  for (auto w : {"select", "with", "values", "pragma", "show", "explain", "table"}) {
    if (WordIs(text, tk[first], w)) st.returns_rows = true;
  }
  // Tests the very first token, not the first after parentheses, so `(SELECT ...) UNION ...` takes
  // this branch too: it returns rows but isn't windowable.
  if (!WordIs(text, tk[0], "select") || st.several) {
    // Not a simple SELECT: counted and windowed as a whole, if at all.
    for (size_t i = 0; i < last; ++i) {
      // Only depth 0 matters: a LIMIT inside a common table expression doesn't limit the statement
      // itself.
      if (tk[i].depth == 0 && (WordIs(text, tk[i], "limit") || WordIs(text, tk[i], "offset") ||
                               WordIs(text, tk[i], "fetch") || WordIs(text, tk[i], "top"))) {
        st.own_limit = true;
      }
    }
    st.windowable = WordIs(text, tk[0], "with") && !st.several && !st.own_limit;
    return st;
  }

  // `plain` stays true while the select list could be replaced by COUNT(*) without changing the
  // number of rows; DISTINCT, aggregates, grouping and set operations clear it.
  bool plain = true;
  for (size_t i = 1; i < last; ++i) {
    const Token& t = tk[i];
    if (t.depth != 0) continue;
    const bool in_select_list = st.from == Statement::npos;
    if (i == 1 && (WordIs(text, t, "distinct") || WordIs(text, t, "all"))) plain = false;
    // TOP is a keyword only right after SELECT, or after DISTINCT or ALL. Elsewhere, as in `SELECT
    // id, top FROM t`, it is an ordinary name.
    if (WordIs(text, t, "top") && (i == 1 || (i == 2 && !plain))) {
      st.own_limit = true;
      plain = false;
    }
    // The parenthesis must follow, so a column merely called `count` keeps the statement plain.
    if (in_select_list && IsAggregate(text, t) && i + 1 < last && tk[i + 1].kind == Token::Open) {
      plain = false;
    }
    if (WordIs(text, t, "from") && in_select_list) {
      st.from = i;
    } else if (WordIs(text, t, "where") && st.from != Statement::npos &&
               st.where == Statement::npos && st.order == Statement::npos) {
      st.where = i;
    } else if (WordIs(text, t, "order") && i + 1 < last && WordIs(text, tk[i + 1], "by") &&
               st.from != Statement::npos && st.order == Statement::npos) {
      // An ORDER BY within `OVER (...)` is at depth 1 and was skipped above, so this one sorts the
      // result.
      st.order = i;
    } else if (WordIs(text, t, "limit") || WordIs(text, t, "offset") || WordIs(text, t, "fetch")) {
      st.own_limit = true;
      plain = false;
    } else if (WordIs(text, t, "group") || WordIs(text, t, "having") || WordIs(text, t, "union") ||
               WordIs(text, t, "intersect") || WordIs(text, t, "except") ||
               WordIs(text, t, "window") || WordIs(text, t, "into") || WordIs(text, t, "for")) {
      plain = false;
    }
  }
  st.plain_select = plain && st.from != Statement::npos;
  // Wider than `plain_select`: a grouped query or a union can still be read in windows.
  st.windowable = !st.own_limit;
  st.clause_end = st.order != Statement::npos ? st.order : last;
  return st;
}

// Decides by the first word alone, past blanks, opening parentheses and comments, without
// tokenizing the rest. The word list must agree with the one in `Analyze`. Empty text gives false,
// and `Recordset::Open` then executes the statement and stays closed.
bool ReturnsRows(std::string_view text) {
  size_t i = 0;
  for (;;) {
    while (i < text.size() && (IsBlank(static_cast<unsigned char>(text[i])) || text[i] == '('))
      ++i;
    const size_t e = SkipComment(text, i);
    if (e == i) break;
    i = e;
  }
  size_t j = i;
  while (j < text.size() && IsWordChar(static_cast<unsigned char>(text[j])))
    ++j;
  const Token word{Token::Word, i, j, 0};
  for (auto w : {"select", "with", "values", "pragma", "show", "explain", "table"}) {
    if (WordIs(text, word, w)) return true;
  }
  return false;
}

// Builds the COUNT and lists which of the original parameters it still needs, since cutting text
// can remove placeholders. `SELECT a, ? FROM t WHERE b=? ORDER BY a` becomes `SELECT COUNT(*) FROM
// t WHERE b=?` with parameter 1 only.
Derived CountStatement(const Statement& st) {
  Derived d;
  if (st.plain_select) {
    const size_t b = st.tokens[st.from].begin;
    const size_t e = st.order != Statement::npos ? st.tokens[st.order].begin : st.end_offset;
    d.sql = "SELECT COUNT(*) ";
    d.sql += Slice(st.text, b, e);
    ParamsIn(st, b, e, d.params);
    return d;
  }
  size_t e = st.end_offset;
  // The sort is dropped only when the statement has no limit of its own. A LIMIT stands after
  // ORDER BY, so cutting there would remove it as well and count too many rows.
  if (!st.own_limit && st.order != Statement::npos) e = st.tokens[st.order].begin;
  d.sql = "SELECT COUNT(*) FROM (";
  d.sql += Slice(st.text, 0, e);
  // The alias is there because some servers reject a derived table without a name.
  d.sql += ") kestro_rows";
  ParamsIn(st, 0, e, d.params);
  return d;
}

// Returns the table as written, with its qualifier and quotes, so that the recordset can put it
// straight into UPDATE, INSERT and SELECT statements.
std::optional<std::string> SingleTable(const Statement& st) {
  if (!st.plain_select) return std::nullopt;
  const auto& tk = st.tokens;
  size_t end = st.where != Statement::npos ? st.where : st.clause_end;
  size_t i = st.from + 1;
  auto is_name = [&](size_t k) {
    return k < end && (tk[k].kind == Token::Word || tk[k].kind == Token::QuotedName);
  };
  if (!is_name(i)) return std::nullopt;
  const size_t b = tk[i].begin;
  size_t e = tk[i].end;
  ++i;
  while (i + 1 < end && tk[i].kind == Token::Punct && st.text[tk[i].begin] == '.' &&
         is_name(i + 1)) {
    e = tk[i + 1].end;
    i += 2;
  }
  // An optional alias.
  if (i < end && WordIs(st.text, tk[i], "as")) ++i;
  if (is_name(i)) {
    for (auto w : {"join", "inner", "left", "right", "full", "cross", "natural"}) {
      if (WordIs(st.text, tk[i], w)) return std::nullopt;
    }
    ++i;
  }
  // Whatever remains after the name and alias means this isn't one simple table: in `FROM a, b`
  // the comma is left over.
  if (i != end) return std::nullopt;
  return std::string(Slice(st.text, b, e));
}

// Looks for a condition that pins `id` to one value, for a recordset whose columns don't include
// it. The first fitting conjunct wins.
std::optional<KeyInWhere> KeyFromWhere(const Statement& st) {
  if (st.where == Statement::npos) return std::nullopt;
  const auto& tk = st.tokens;
  const size_t end = st.clause_end;
  for (size_t i = st.where + 1; i < end; ++i) {
    // With an OR at the top level, `id = 5` no longer holds for each row of the result, so no key
    // is taken.
    if (tk[i].depth == 0 && WordIs(st.text, tk[i], "or")) return std::nullopt;
  }
  auto param_index = [&](size_t k) {
    // Placeholders before token `k` give its position among the bound values: in `a=? AND id=?`
    // the second has index 1.
    size_t n = 0;
    for (size_t j = 0; j < k; ++j)
      n += tk[j].kind == Token::Param;
    return n;
  };
  size_t start = st.where + 1;
  while (start < end) {
    size_t stop = start;
    while (stop < end && !(tk[stop].depth == 0 && WordIs(st.text, tk[stop], "and")))
      ++stop;
    // One conjunct: [qualifier .] id = value
    size_t k = start;
    while (k + 2 < stop && tk[k + 1].kind == Token::Punct && st.text[tk[k + 1].begin] == '.')
      k += 2;
    const bool names_id = k < stop &&
                          (tk[k].kind == Token::Word || tk[k].kind == Token::QuotedName) &&
                          EqualsAscii(NameOf(st.text, tk[k]), "id");
    if (names_id && k + 1 < stop && tk[k + 1].kind == Token::Punct &&
        st.text[tk[k + 1].begin] == '=' && tk[k + 1].end - tk[k + 1].begin == 1) {
      size_t v = k + 2;
      bool negative = false;
      if (v + 1 < stop && tk[v].kind == Token::Punct && st.text[tk[v].begin] == '-') {
        negative = true;
        ++v;
      }
      // The value must be the conjunct's last token, so `id = 5 + 1` isn't read as 5. A negated
      // placeholder is refused because the result can name a parameter but not its sign.
      if (v + 1 == stop && tk[v].kind == Token::Param && !negative) {
        return KeyInWhere{std::nullopt, param_index(v)};
      }
      if (v + 1 == stop && tk[v].kind == Token::Number) {
        std::string_view digits = Slice(st.text, tk[v].begin, tk[v].end);
        int64_t n = 0;
        bool ok = !digits.empty() && digits.size() <= 18;
        for (char c : digits) {
          if (c < '0' || c > '9') ok = false;
          n = n * 10 + (c - '0');
        }
        if (ok) return KeyInWhere{negative ? -n : n, std::nullopt};
      }
    }
    start = stop + 1;
  }
  return std::nullopt;
}

// Cuts a script at semicolons and GO lines, which are themselves left out. The loop jumps over
// comments, quoted text and dollar quotes whole, so separators inside them don't cut.
std::vector<std::string> SplitScript(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  auto flush = [&](size_t e) {
    std::string_view part = Slice(s, start, e);
    // Keep the statement only when it holds more than blanks and comments.
    if (!Tokenize(part).empty()) out.emplace_back(part);
  };
  // Returns the length of the separator without its newline, or 0 when there is none: 3 for `GO`
  // followed by a carriage return. It matches only from the start of a line, and `GOTO` or `GO 5`
  // doesn't match.
  auto go_line = [&](size_t at) {
    // A line holding only GO separates the batches of a SQL Server script.
    if (at != 0 && s[at - 1] != '\n') return size_t{0};
    size_t j = at;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
      ++j;
    if (j + 2 > s.size() || std::tolower(static_cast<unsigned char>(s[j])) != 'g' ||
        std::tolower(static_cast<unsigned char>(s[j + 1])) != 'o') {
      return size_t{0};
    }
    j += 2;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r'))
      ++j;
    if (j < s.size() && s[j] != '\n') return size_t{0};
    return j - at;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (size_t n = go_line(i); n != 0) {
      flush(i);
      i += n;
      start = i;
    } else if (size_t e = SkipComment(s, i); e != i) {
      i = e;
    } else if (c == '\'' || c == '"') {
      i = SkipQuoted(s, i, c);
    } else if (c == '$') {
      // A dollar quote: $tag$ ... $tag$ (PostgreSQL function bodies).
      size_t j = i + 1;
      // `IsWordChar` accepts `$`, so the extra test is what stops the tag at its second dollar
      // sign.
      while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j])) && s[j] != '$')
        ++j;
      if (j < s.size() && s[j] == '$') {
        std::string_view tag = Slice(s, i, j + 1);
        // Searches for the whole tag, so a `$$` inside a `$fn$` body doesn't end it. An unclosed
        // body takes the rest of the script.
        size_t close = s.find(tag, j + 1);
        i = close == std::string_view::npos ? s.size() : close + tag.size();
      } else {
        ++i;
      }
    } else if (c == ';') {
      flush(i);
      start = ++i;
    } else {
      ++i;
    }
  }
  // The last statement may lack a semicolon; if only blanks or comments remain, `flush` drops
  // them.
  flush(s.size());
  return out;
}

// Doubles quotes inside the name so they can't end it early: `a"b` becomes `"a""b"`.
std::string QuoteName(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  q += '"';
  return q;
}

}  // namespace kestro::ado::sql
