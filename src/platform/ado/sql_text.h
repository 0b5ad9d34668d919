// Reading the pages' SQL text: a small tokenizer and the few facts the layer needs from a statement
// (its top-level FROM, WHERE and ORDER BY, its placeholders, the table and key of an updatable
// recordset), and the COUNT built from it; each engine's window is its dialect's (dialect.h).
//
// Only the top level of a statement counts: text inside parentheses, quotes ('...', "...", [...],
// `...`) and comments (-- and /* */) is never taken for a clause. Internal to the data-access
// layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::ado::sql {

struct Token {
  enum Kind { Word, QuotedName, String, Number, Param, Punct, Open, Close, Semicolon };
  Kind kind;
  size_t begin, end;  // byte range in the text
  int depth;          // parenthesis depth (the parentheses themselves are at the outer depth)
};

// Tokens of the text; comments and blanks are dropped. Unterminated quotes and comments run to the
// end of the text.
std::vector<Token> Tokenize(std::string_view text);

// The unquoted name of a word or quoted-name token ("order" for "order", [order] and `order`).
std::string NameOf(std::string_view text, const Token& t);

// What the layer knows of one statement.
struct Statement {
  std::string_view text;
  std::vector<Token> tokens;
  bool returns_rows = false;  // starts with SELECT, WITH, VALUES, PRAGMA, SHOW or EXPLAIN
  bool plain_select = false;  // SELECT ... FROM ... [WHERE ...] [ORDER BY ...] and nothing else
  bool own_limit = false;     // has its own LIMIT, OFFSET, FETCH or TOP: not windowed
  bool several = false;       // more than one statement
  bool windowable = false;    // a SELECT (or WITH) a window clause can be appended to
  // Token indexes of the top-level clause keywords, or npos.
  size_t from = npos, where = npos, order = npos, clause_end = npos;  // clause_end: first token
                                                                      // after FROM/WHERE's clauses
  size_t end_offset = 0;  // byte offset just after the last significant token (no ";")
  static constexpr size_t npos = static_cast<size_t>(-1);
};

Statement Analyze(std::string_view text);

// Whether the statement returns rows, from its first word alone (cheap: every Open asks).
bool ReturnsRows(std::string_view text);

// A derived statement and the indexes of the original parameters it uses, in order.
struct Derived {
  std::string sql;
  std::vector<size_t> params;
};

// The COUNT of the statement's rows: "SELECT COUNT(*)" over its own FROM and WHERE for a plain
// select; otherwise over the statement as a derived table (ORDER BY dropped unless it has its own
// limit).
Derived CountStatement(const Statement& st);

// The table an updatable recordset changes: the one table of a plain select's FROM, as written.
std::optional<std::string> SingleTable(const Statement& st);

// Where the WHERE clause names the key ("id = 5", "id=?" joined by AND only): the literal, or the
// index of the parameter.
struct KeyInWhere {
  std::optional<int64_t> literal;
  std::optional<size_t> param;
};
std::optional<KeyInWhere> KeyFromWhere(const Statement& st);

// Splits a script into statements on top-level ";" (dollar-quoted bodies kept whole).
std::vector<std::string> SplitScript(std::string_view script);

// Double-quoted identifier, quotes doubled.
std::string QuoteName(std::string_view name);

}  // namespace kestro::ado::sql
