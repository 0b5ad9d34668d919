// The common function library every page carries: SQL-text cleaning, the alert-and-go, the word
// filter, tag stripping, highlighting, the e-mail test, date formatting, URL decoding and reading a
// text file of the site.
//
// Each procedure runs under the page's error trap with its own name; a trapped error leaves the
// result as far as it had got (Empty unless assigned) and a written-back parameter at the last
// value stored in it. The public page's UrlUncode and ChkBadWord count with its page variable `i`
// (library_counter_); the other pages use a local counter.
#include <filesystem>

#include "common/page.h"
#include "platform/fso.h"
#include "platform/regexp.h"
#include "platform/text.h"

namespace kestro {

namespace {

// The forbidden-word list split at "|"; empty text gives no entries.
std::vector<std::string> BadWordEntries(const Variant& list) {
  const std::string text = CStr(list);
  if (text.empty()) return {};
  return Split(text, "|");
}

// Replaces every occurrence of `word`, compared without regard to case, by as many blanks as it
// has characters. LCase keeps every byte offset (it maps ASCII to ASCII and full-width letters to
// full-width letters), so offsets found in the lower-cased text hold in the original.
std::string BlankOut(const std::string& text, const std::string& word) {
  if (word.empty()) return text;
  const std::string lower = LCase(text), lower_word = LCase(word);
  const std::string blanks(Utf16Length(word), ' ');
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = lower.find(lower_word, pos)) != std::string::npos;
       pos = hit + lower_word.size()) {
    out.append(text, pos, hit - pos);
    out += blanks;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// "00" followed by the number, cut to its last two characters.
std::string TwoDigits(int n) {
  const std::string s = "00" + std::to_string(n);
  return s.substr(s.size() - 2);
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or two hexadecimal digits, nothing else; raises 13 otherwise, as the runtime's conversion
// did.
int ReadHex(std::u16string_view digits) {
  if (digits.empty()) Raise(err::TypeMismatch);
  int value = 0;
  for (char16_t c : digits) {
    const int d = HexDigit(c);
    if (d < 0) Raise(err::TypeMismatch);
    value = value * 16 + d;
  }
  return value;
}

// True when `path` lies inside `root` (both made absolute and normal first).
bool InsideFolder(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path r = std::filesystem::absolute(root).lexically_normal();
  const std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // the empty last part of a root that ends in "/"
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

}  // namespace

Variant Page::InSql(const Variant& Pandrel_Str) {
  Variant result;
  Trap("InSql", [&] {
    if (Pandrel_Str.IsNull()) {
      result = Variant("");
      return;
    }
    const std::string text = CStr(Pandrel_Str);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (c == '\'') continue;
      if (c == '\r') {
        out += "<br>";
      } else {
        out += c;
      }
    }
    result = Variant(std::move(out));
  });
  return result;
}

void Page::Alert(const Variant& Url, const Variant& Mess) {
  Trap("Alert", [&] {
    const std::string target =
        Url.IsNull() || IsEmptyText(Url) ? std::string("javascript:history.back(1)") : CStr(Url);
    Write("<script>alert('" + ScriptStringEscape(TextOf(Mess)) + "');</script>");
    Write("<script>window.location.href='" + ScriptStringEscape(target) + "';</script>");
    EndPage();
  });
  // Writing failed and was logged: the page still ends, so nothing the alert guards runs.
  PassOver([&] { Response().End(); });
  RaisePageEnd();
}

void Page::ChkBadWords2(const Variant& strMess) {
  bool refusing = false;
  Trap("ChkBadWords2", [&] {
    const std::vector<std::string> entries = BadWordEntries(BadWords);
    if (strMess.IsNull()) return;
    const std::string message = LCase(CStr(strMess));
    for (const std::string& entry : entries) {
      // An empty entry (a doubled or trailing "|") would match every message.
      if (entry.empty() || message.find(LCase(entry)) == std::string::npos) continue;
      refusing = true;
      Write(
          "<Script "
          "Language=JavaScript>alert('对不起，您发布的信息中包含本站不允许的内容！');history.go(-1)"
          ";"
          "</Script>");
      EndPage();
    }
  });
  if (!refusing) return;
  // The refusal's write failed and was logged: the page still ends.
  PassOver([&] { Response().End(); });
  RaisePageEnd();
}

Variant Page::ChkBadWord(Variant& fString) {
  Variant result;
  Variant local_counter;
  Variant& counter = library_counter_ ? *library_counter_ : local_counter;
  Trap("ChkBadWord", [&] {
    const std::vector<std::string> entries = BadWordEntries(BadWords);
    counter = Variant(0);
    for (size_t n = 0; n < entries.size(); ++n) {
      counter = Variant(static_cast<int>(n));
      fString = Variant(BlankOut(CStr(fString), entries[n]));
    }
    counter = Variant(static_cast<int>(entries.size()));
    result = fString;
  });
  return result;
}

Variant Page::noHTML(Variant& Pandrel_Str) {
  Variant result;
  Trap("noHTML", [&] {
    RegExp re;
    re.IgnoreCase = true;
    re.Global = true;
    re.Pattern = "(\\<.[^\\<]*\\>)";
    Pandrel_Str = Variant(re.Replace(CStr(Pandrel_Str), " "));
    re.Pattern = "(\\<\\/[^\\<]*\\>)";
    Pandrel_Str = Variant(re.Replace(CStr(Pandrel_Str), " "));
    result = Pandrel_Str;
  });
  return result;
}

Variant Page::BoldWord(Variant& strContent, const Variant& word) {
  Variant result;
  Trap("BoldWord", [&] {
    RegExp re;
    re.IgnoreCase = true;
    re.Global = true;
    // The word is matched as it is written: no character of it has a pattern meaning.
    re.Literal = true;
    re.Pattern = CStr(word);
    strContent = Variant(re.Replace(CStr(strContent), "<font color=\"#ff0000\">$&</font>"));
    result = strContent;
  });
  return result;
}

bool Page::isemail(const Variant& strng) {
  bool result = false;
  Trap("isemail", [&] {
    RegExp re;
    re.Pattern = "^\\w+((-\\w+)|(\\.\\w+))*\\@[A-Za-z0-9]+((\\.|-)[A-Za-z0-9]+)*\\.[A-Za-z0-9]+$";
    re.IgnoreCase = true;
    if (re.Execute(CStr(strng)).Count() != 0) result = true;
  });
  return result;
}

Variant Page::FormatMyDate(const Variant& myDate, Variant& Template) {
  Variant result;
  Trap("FormatMyDate", [&] {
    if (IsEmptyText(Template) || !IsDate(myDate)) {
      result = Template;
      return;
    }
    const DateTime d = CDate(myDate);
    const std::string year = std::to_string(d.year);
    const std::pair<const char*, std::string> tokens[] = {
        {"{Y}", year},
        {"{y}", year.size() > 2 ? year.substr(year.size() - 2) : year},
        {"{m}", std::to_string(d.month)},
        {"{M}", TwoDigits(d.month)},
        {"{d}", std::to_string(d.day)},
        {"{D}", TwoDigits(d.day)},
        {"{h}", std::to_string(d.hour)},
        {"{H}", TwoDigits(d.hour)},
        {"{mi}", std::to_string(d.minute)},
        {"{MI}", TwoDigits(d.minute)},
        {"{s}", std::to_string(d.second)},
        {"{S}", TwoDigits(d.second)},
    };
    for (const auto& [token, value] : tokens)
      Template = Variant(Replace(CStr(Template), token, value));
    result = Template;
  });
  return result;
}

Variant Page::UrlUncode(const Variant& encodestr) {
  Variant result;
  Variant local_counter;
  Variant& counter = library_counter_ ? *library_counter_ : local_counter;
  Trap("UrlUncode", [&] {
    const std::u16string text = ToUtf16(CStr(encodestr));
    const size_t length = text.size();
    std::u16string out;
    int pending = -1;  // a lead byte waiting for its trail byte
    size_t p = 1;
    for (; p <= length; ++p) {
      counter = Variant(static_cast<int>(p));
      const char16_t c = text[p - 1];
      if (c == '+') {
        out += u' ';
      } else if (c == '%') {
        const int value = ReadHex(std::u16string_view(text).substr(p, 2));
        if (pending >= 0) {
          const std::string ch = Cp936Char(static_cast<unsigned>(pending << 8 | value));
          // A code that is no CP936 character decodes as a malformed byte does.
          out += ch.empty() ? u"\uFFFD" : ToUtf16(ch);
          pending = -1;
        } else if (value <= 0x7F) {
          out += static_cast<char16_t>(value);
        } else {
          pending = value;
        }
        p += 2;
      } else {
        out += c;
      }
    }
    counter = Variant(static_cast<int>(p));
    result = Variant(ToUtf8(out));
  });
  return result;
}

Variant Page::ReadText(const Variant& mPath, const Variant& fName, Variant& fPath) {
  Variant result;
  Trap("ReadText", [&] {
    auto fso = Server().Create<FileSystemObject>("Scripting.FileSystemObject");
    fPath = Variant(Server().MapPath(CStr(mPath)) + "\\");
    fPath = Variant(CStr(fPath) + TextOf(fName));
    // The name may climb out of the mapped folder; the file must still lie in the site folder.
    if (!InsideFolder(Server().services().site_root, NativePath(CStr(fPath))))
      Raise(70, "Permission denied");
    // A missing file is an error here: reading never creates one.
    auto stream = fso->OpenTextFile(CStr(fPath), fso::ForReading, false, fso::TristateUseDefault);
    result = InSql(Variant(stream->ReadAll()));
  });
  return result;
}

}  // namespace kestro
