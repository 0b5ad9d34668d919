// Helpers shared by the engines: connection strings, date text, value coercion
// for typed columns, and the scrubbing of secrets from driver messages.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/ado/engine.h"
#include "platform/text.h"

namespace kestro::ado {
namespace {

// Splits connection strings into named parts and joins them again, converts values on their way
// into columns, and prepares driver messages for raising. Parse folds key aliases through FieldOf
// and undoes brace quoting; BuildConnectionString applies that quoting and asks the engine's
// dialect, through DriverTakesValue, whether a value that needs braces can be sent at all.
// ScrubSecrets also uses Braced, to recognise a password in its quoted form. No state is kept
// between calls.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

[[noreturn]] void Malformed() {
  Raise(err::InvalidCall, "The connection string is malformed.");
}

// The field a key names, or nullptr for another setting.
std::string* FieldOf(ConnectionString& cs, std::string_view key) {
  // The key is lowered once, so PWD and Pwd reach the same field.
  const std::string k = Lower(key);
  if (k == "driver") return &cs.driver;
  if (k == "server" || k == "host" || k == "servername") return &cs.server;
  if (k == "uid" || k == "user" || k == "username") return &cs.uid;
  if (k == "pwd" || k == "password") return &cs.pwd;
  if (k == "database" || k == "dbname") return &cs.database;
  return nullptr;
}

// A bare value ends at ";" and loses its outer spaces, and a leading "{" would open a quoted
// value, so such text has to be quoted to arrive intact. An inner "{", as in a{b, needs nothing,
// and an empty value stays bare.
bool NeedsBraces(std::string_view v) {
  return v.find(';') != std::string_view::npos || v.find('}') != std::string_view::npos ||
         (!v.empty() && (v.front() == '{' || v.front() == ' ' || v.back() == ' '));
}

// Doubles each "}" so that the single one at the end can be told apart as the closer: a}b becomes
// {a}}b}.
std::string Braced(std::string_view v) {
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

}  // namespace

// Reads one key=value pair per turn and leaves i on the ";" or at the end after each value. Empty
// input and stray semicolons give no settings rather than an error.
ConnectionString ConnectionString::Parse(std::string_view s) {
  ConnectionString cs;
  std::vector<std::string> seen;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ';' || s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    const size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) Malformed();
    std::string_view key = TrimBlanks(s.substr(i, eq - i));
    // The key runs to the next "=", so a setting without one swallows its neighbour: in abc;uid=x
    // the key reads abc;uid, and the ";" inside it shows the mistake.
    if (key.empty() || key.find(';') != std::string_view::npos) Malformed();
    i = eq + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
      ++i;
    std::string value;
    if (i < s.size() && s[i] == '{') {
      // Brace-quoted: runs to the first "}" not doubled.
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '}') {
          // A doubled brace stands for one and does not close the value: {a;b}}c} yields a;b}c.
          if (i + 1 < s.size() && s[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) Malformed();
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
      // Only blanks may stand between the closing brace and the next ";", so {a}b is refused
      // rather than cut to a.
      if (i < s.size() && s[i] != ';') Malformed();
    } else {
      // A bare value may hold "=", since only ";" ends it. The last setting needs no ";" because
      // npos is clamped to the size.
      const size_t end = std::min(s.find(';', i), s.size());
      value = std::string(TrimBlanks(s.substr(i, end - i)));
      i = end;
    }
    const std::string lower = Lower(key);
    std::string* field = FieldOf(cs, key);
    // Aliases share one canonical name, so Server=a;Host=b counts as a repeat and is refused.
    // Unknown keys are compared in lower case but stored as written.
    const std::string canonical = field == &cs.driver     ? "driver"
                                  : field == &cs.server   ? "server"
                                  : field == &cs.uid      ? "uid"
                                  : field == &cs.pwd      ? "pwd"
                                  : field == &cs.database ? "database"
                                                          : lower;
    for (const auto& k : seen) {
      if (k == canonical) Raise(err::InvalidCall, "The connection string names a setting twice.");
    }
    seen.push_back(canonical);
    if (field) {
      *field = std::move(value);
    } else {
      cs.other.emplace_back(std::string(key), std::move(value));
    }
  }
  return cs;
}

bool DriverTakesValue(EngineKind engine, std::string_view key, std::string_view value) {
  return !NeedsBraces(value) || DialectOf(engine).TakesValue(key, value);
}

// The driver name is braced without asking the dialect, which is itself chosen from that name. The
// other values stay bare unless they need quoting, and a value the driver cannot take stops the
// build.
std::string BuildConnectionString(const ConnectionString& parts) {
  const EngineKind engine = EngineOfDriver(parts.driver);
  std::string out = "Driver=" + Braced(parts.driver);
  auto add = [&](std::string_view key, std::string_view value) {
    out += ';';
    out += key;
    out += '=';
    if (!NeedsBraces(value)) {
      out += value;
    } else if (DriverTakesValue(engine, key, value)) {
      out += Braced(value);
    } else {
      // The message names the setting but not its value, which may be the password.
      Raise(err::InvalidCall, "The database setting " + std::string(key) +
                                  " holds a character the driver cannot take (; or } or a "
                                  "leading { or blank).");
    }
  };
  add("Server", parts.server);
  add("Uid", parts.uid);
  add("Pwd", parts.pwd);
  add("Database", parts.database);
  for (const auto& [k, v] : parts.other)
    add(k, v);
  return out;
}

BoundParams ToBound(const Params& params) {
  BoundParams out;
  out.reserve(params.size());
  for (const auto& p : params)
    out.push_back({p, ValueKind::Any});
  return out;
}

std::string FormatDateTime(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

std::optional<DateTime> ParseDbDateTime(std::string_view s) {
  if (auto d = ParseDate(s)) return d;
  // A time of day alone (hh:mm:ss), on the base date.
  if (s.size() >= 8 && s[2] == ':' && s[5] == ':') {
    // Gives -1 unless both characters are digits, and the range test below then turns the text
    // down.
    auto two = [&](size_t i) {
      return std::isdigit(static_cast<unsigned char>(s[i])) &&
                     std::isdigit(static_cast<unsigned char>(s[i + 1]))
                 ? (s[i] - '0') * 10 + (s[i + 1] - '0')
                 : -1;
    };
    DateTime t;
    t.hour = two(0);
    t.minute = two(3);
    t.second = two(6);
    size_t i = 8;
    // A fraction is read over and dropped: 12:30:45.678 gives 12:30:45, while 12:30:45x fails
    // because i stops short of the end.
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    }
    if (i == s.size() && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
        t.second >= 0 && t.second < 60) {
      return t;
    }
  }
  return std::nullopt;
}

Variant CoerceForColumn(const Variant& value, ValueKind kind) {
  // An unset value is stored as Null whatever the column's kind, so the conversions below meet
  // real values only.
  if (value.IsNull() || value.IsEmpty()) return Variant::Null();
  if (value.IsObject() || value.IsArray()) Raise(err::TypeMismatch);
  switch (kind) {
    case ValueKind::Any:
    case ValueKind::Binary:
      return value;
    case ValueKind::Integer: {
      double d;
      if (value.type() == Variant::Type::Date) Raise(err::TypeMismatch);
      if (value.IsString()) {
        if (!IsNumericText(Trim(value.str()))) Raise(err::TypeMismatch);
        d = CDbl(Variant(Trim(value.str())));
      } else {
        d = value.number();
      }
      // Whole numbers round half to even, as the script language's conversions do.
      d = std::nearbyint(d);
      // The bounds lie just inside the int64_t range, so the cast below is defined. Writing the
      // test as a negated range also turns away NaN, which fails both comparisons.
      if (!(d >= -9.2e18 && d <= 9.2e18)) Raise(err::Overflow);
      return Variant::FromInt64(static_cast<int64_t>(d));
    }
    case ValueKind::Real:
      if (value.type() == Variant::Type::Date) Raise(err::TypeMismatch);
      if (value.IsString() && !IsNumericText(Trim(value.str()))) Raise(err::TypeMismatch);
      return Variant(CDbl(value.IsString() ? Variant(Trim(value.str())) : value));
    case ValueKind::Text:
      // Dates go into text columns in the stored form, not the display form.
      if (value.type() == Variant::Type::Date) return Variant(FormatDateTime(value.date()));
      return Variant(CStr(value));
    case ValueKind::Date:
      if (value.type() == Variant::Type::Date) return value;
      if (value.IsString()) {
        // Text that is no date falls through to the mismatch below, and so do numbers, which are
        // not read as dates here.
        if (auto d = ParseDbDateTime(Trim(value.str()))) return Variant(*d);
      }
      Raise(err::TypeMismatch);
    case ValueKind::Boolean:
      return Variant(CBool(value));
  }
  return value;
}

// Passes the text on as given, so a caller must run ScrubSecrets first if it may hold a secret.
void RaiseDriverError(std::string message) {
  if (message.empty()) message = "The database driver reported an error.";
  Raise(errors::Driver, message);
}

std::string ScrubSecrets(std::string message, std::string_view password, std::string_view connstr) {
  auto erase_all = [&](std::string_view secret) {
    if (secret.empty()) return;
    // The search resumes after the three asterisks, so a password that is itself "*" cannot match
    // its own replacement and loop for ever.
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + 3)) {
      message.replace(at, secret.size(), "***");
    }
  };
  // The longest text goes first: blanking the password earlier would alter the connection string's
  // copy in the message and stop it from matching. The braced form has its own pass because a}b is
  // not found inside {a}}b}.
  erase_all(connstr);
  if (!password.empty()) erase_all(Braced(password));
  erase_all(password);
  return message;
}

}  // namespace kestro::ado
