// Request rules of the HTTP host.
#include "host/request_rules.h"

#include "host/session_store.h"
#include "platform/asp.h"
#include "platform/text.h"

namespace kestro::host {

namespace {

// Folds by arithmetic ('A' is 65, plus 32 gives 'a', 97), so the locale plays no part and bytes
// above 0x7F stay as they are.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Yields 0 to 15, or -1 for anything else; callers must test for -1 before combining digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips blanks and tabs only. The result views the caller's bytes, so it lives no longer than
// they do.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// `b` has to be unsigned: a negative char would make `b >> 4` a negative index into kHex. 0xD6
// becomes "%D6".
void AppendPercent(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// "host[:port]" in lower case, without the scheme's default port.
std::string NormalizeAuthority(std::string_view authority, std::string_view default_port) {
  std::string a;
  for (char c : authority)
    a += LowerAscii(c);
  // An IPv6 literal has colons of its own, so a colon starts a port only after the closing
  // bracket: "[::1]" keeps everything, "[::1]:80" loses ":80" when 80 is the default.
  const size_t bracket = a.rfind(']');
  const size_t colon = a.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    // A colon with nothing after it counts as no port, so "site:" and "site" compare equal.
    if (a.substr(colon + 1) == default_port || colon + 1 == a.size()) a.erase(colon);
  }
  return a;
}

// The elements of a comma-separated header list, blanks around each removed.
std::vector<std::string_view> SplitList(std::string_view field) {
  // There is always at least one element: an empty field gives one empty item, and "a,,b" gives
  // three, the middle one empty. FramingFault judges those empty items itself.
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = field.find(',');
    items.push_back(TrimSpace(field.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    field.remove_prefix(comma + 1);
  }
}

// An absolute http or https URL as the Origin and Referer headers carry it.
struct SiteUrl {
  // Views into the header value passed to ParseSiteUrl; `path` is empty when no "/" follows the
  // authority.
  std::string_view scheme, authority, path;
};

std::optional<SiteUrl> ParseSiteUrl(std::string_view url) {
  url = TrimSpace(url);
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  SiteUrl u;
  u.scheme = url.substr(0, sep);
  if (!EqualsAsciiNoCase(u.scheme, "http") && !EqualsAsciiNoCase(u.scheme, "https"))
    return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  u.authority = rest.substr(0, end);
  // User information has no place in either header; it would only disguise the host.
  if (u.authority.empty() || u.authority.find('@') != std::string_view::npos) return std::nullopt;
  if (end != std::string_view::npos && rest[end] == '/') {
    u.path = rest.substr(end);
    u.path = u.path.substr(0, u.path.find_first_of("?#"));
  }
  return u;
}

// Whether `u` names this site: its host and port are the request's Host, default ports left out.
bool SameSite(const SiteUrl& u, std::string_view host) {
  host = TrimSpace(host);
  // Without a Host there is nothing to match, so any Origin or Referer then counts as another
  // site.
  if (host.empty()) return false;
  const std::string_view default_port = EqualsAsciiNoCase(u.scheme, "https") ? "443" : "80";
  return NormalizeAuthority(u.authority, default_port) == NormalizeAuthority(host, "80");
}

}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Decodes once only: "%2541" becomes "%41", not "A". Slashes and dots that come out of escapes are
// passed on like any others, so path checks belong after this call.
std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside `raw`: in "%4" i + 2 is 2 and the size is 2, so the escape is
      // refused before raw[2] is read.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so that "%00" is caught as well as a raw NUL, which would end the
    // path early in any C string call.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::vector<std::string> SessionIdsFromCookies(const std::vector<std::string_view>& headers) {
  std::vector<std::string> ids;
  for (std::string_view header : headers) {
    while (!header.empty()) {
      const size_t semi = header.find(';');
      const std::string_view pair = TrimSpace(header.substr(0, semi));
      // The header moves on before the pair is examined, so the `continue` below cannot loop on
      // the same pair.
      header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)) != kSessionCookieName)
        continue;
      std::string_view value = TrimSpace(pair.substr(eq + 1));
      // One pair of surrounding quotes is dropped; the size test keeps a lone quote from serving
      // as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      // Ids of the wrong shape are skipped without ending the search, and duplicates are kept, so
      // the caller may get several candidates.
      if (IsSessionIdShape(value)) ids.emplace_back(value);
    }
  }
  return ids;
}

std::string SessionCookie(std::string_view id, bool secure) {
  std::string c(kSessionCookieName);
  c += '=';
  c += id;
  c += "; Path=/; HttpOnly; SameSite=Lax";
  if (secure) c += "; Secure";
  return c;
}

unsigned FramingFault(const std::vector<std::string_view>& transfer_encoding,
                      const std::vector<std::string_view>& content_length, size_t host_fields) {
  // 400 faults are looked for before any 501, so a request with both kinds gets 400.
  if (host_fields > 1) return 400;
  if (!transfer_encoding.empty() && !content_length.empty()) return 400;
  std::optional<std::string_view> length;
  for (std::string_view field : content_length) {
    for (std::string_view value : SplitList(field)) {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return 400;
      // Values are compared as text: "5, 5" passes, while "5, 05" is refused although the numbers
      // are equal. No number is computed here, so a very long one cannot overflow.
      if (length && *length != value) return 400;
      length = value;
    }
  }
  bool chunked = false;  // seen, so far
  for (std::string_view field : transfer_encoding) {
    for (std::string_view coding : SplitList(field)) {
      if (coding.empty()) continue;  // an empty list element counts for nothing
      // Once "chunked" is seen any further coding fails, which enforces both "last" and "only
      // once": "chunked, gzip" and "gzip, chunked" both give 501.
      if (chunked || !EqualsAsciiNoCase(coding, "chunked")) return 501;
      chunked = true;
    }
  }
  // Reached when the header was sent but held only empty elements, such as ",".
  if (!transfer_encoding.empty() && !chunked) return 501;
  return 0;
}

// Each header present must pass by itself; one good header does not make up for a bad one.
bool IsForeignToConsole(const RequestOrigin& r) {
  if (r.sec_fetch_site) {
    const std::string_view site = TrimSpace(*r.sec_fetch_site);
    if (!EqualsAsciiNoCase(site, "same-origin") && !EqualsAsciiNoCase(site, "none")) return true;
  }
  if (r.sec_fetch_dest) {
    const std::string_view dest = TrimSpace(*r.sec_fetch_dest);
    bool page = false;
    for (std::string_view allowed : {"document", "iframe", "frame", "empty"})
      page = page || EqualsAsciiNoCase(dest, allowed);
    if (!page) return true;
  }
  if (r.origin) {
    const std::optional<SiteUrl> origin = ParseSiteUrl(*r.origin);
    if (!origin || !SameSite(*origin, r.host)) return true;  // "null" too
  }
  if (r.referer) {
    const std::optional<SiteUrl> referer = ParseSiteUrl(*r.referer);
    if (!referer || !SameSite(*referer, r.host)) return true;
    // The closing slash is part of the prefix, so "/ManageOther/x" and a Referer cut down to its
    // bare origin are both refused.
    const std::string_view console = "/manage/";
    if (referer->path.size() < console.size() ||
        !EqualsAsciiNoCase(referer->path.substr(0, console.size()), console))
      return true;
  }
  return false;
}

// The query's `action` as the page reads it, without making the page's whole collection: asked
// twice of every request to the sign-in page, that once cost more than the form's own text. A
// name or value decodes to ASCII text only from ASCII bytes, so percent-decoding alone says
// whether it is "action" (in any case), empty or "login"; the page joins a repeated name's values
// with ", ", which is neither.
bool IsSignInFormRequest(std::string_view method, std::string_view raw_query) {
  if (method != "GET" && method != "HEAD") return false;
  auto decoded = [](std::string_view s) {
    // Copies the text directly when it has no "%" or "+", the usual case, and decodes only
    // otherwise.
    return s.find_first_of("%+") == std::string_view::npos ? std::string(s) : PercentDecode(s);
  };
  int actions = 0;
  std::string value;
  asp::ForEachUrlencodedPair(raw_query, [&](std::string_view name, std::string_view raw_value) {
    if (!EqualsAsciiNoCase(decoded(name), "action")) return;
    ++actions;
    value = decoded(raw_value);
  });
  // `value` holds just the last match, hence the count: "action=login&action=login" is refused.
  // Unlike the name, the value is case-sensitive.
  return actions == 0 || (actions == 1 && (value.empty() || value == "login"));
}

std::string SafeLocation(std::string_view url) {
  const std::string bytes = EncodeCp936(url);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // "%" passes unchanged, so escapes already in the URL are not encoded twice. Escaping CR and
    // LF keeps the target on one header line.
    if (b <= 0x20 || b >= 0x7F)
      AppendPercent(out, b);
    else
      out += static_cast<char>(b);
  }
  return out;
}

std::string LoggedPath(std::string_view target, size_t query_limit) {
  const size_t q = target.find('?');
  // For "/a?bcdef" and a limit of 3, q is 2 and 8 - 2 - 1 = 5 exceeds 3, so the first 6 bytes stay
  // and the result is "/a?bcd...".
  const bool cut = q != std::string_view::npos && target.size() - q - 1 > query_limit;
  if (query_limit == 0)
    target = target.substr(0, q);
  else if (cut)
    target = target.substr(0, q + 1 + query_limit);
  // The limit was applied to raw bytes; escaping can make each of them three characters long.
  std::string out;
  out.reserve(target.size());
  for (unsigned char b : target) {
    if (b <= 0x20 || b >= 0x7F || b == '"' || b == '\\')
      AppendPercent(out, b);
    else
      out += static_cast<char>(b);
  }
  if (cut && query_limit > 0) out += "...";
  return out;
}

}  // namespace kestro::host
