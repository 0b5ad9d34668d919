// Request rules of the HTTP host.
#include "host/request_rules.h"

#include "host/session_store.h"
#include "platform/asp.h"
#include "platform/text.h"

namespace kestro::host {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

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
  const size_t bracket = a.rfind(']');
  const size_t colon = a.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    if (a.substr(colon + 1) == default_port || colon + 1 == a.size()) a.erase(colon);
  }
  return a;
}

}  // namespace

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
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
      header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)) != kSessionCookieName)
        continue;
      std::string_view value = TrimSpace(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      if (IsSessionIdShape(value)) ids.emplace_back(value);
    }
  }
  return ids;
}

std::string SessionCookie(std::string_view id) {
  std::string c(kSessionCookieName);
  c += '=';
  c += id;
  c += "; Path=/; HttpOnly; SameSite=Lax";
  return c;
}

bool IsCrossSite(std::string_view sec_fetch_site, std::optional<std::string_view> origin,
                 std::string_view host) {
  if (EqualsAsciiNoCase(TrimSpace(sec_fetch_site), "cross-site")) return true;
  if (!origin) return false;
  const std::string_view o = TrimSpace(*origin);
  const size_t sep = o.find("://");
  if (sep == std::string_view::npos || host.empty()) return true;  // "null", or no Host to match
  const std::string scheme(o.substr(0, sep));
  std::string_view authority = o.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  const std::string_view default_port = EqualsAsciiNoCase(scheme, "https") ? "443" : "80";
  return NormalizeAuthority(authority, default_port) != NormalizeAuthority(TrimSpace(host), "80");
}

bool IsSignInFormRequest(std::string_view method, std::string_view raw_query) {
  if (method != "GET" && method != "HEAD") return false;
  asp::ValueCollection query;
  query.Parse(raw_query);
  const Variant action = query.Get("action");
  if (action.IsEmpty()) return true;
  return action.IsString() && (action.str().empty() || action.str() == "login");
}

std::string SafeLocation(std::string_view url) {
  const std::string bytes = EncodeCp936(url);
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b <= 0x20 || b >= 0x7F)
      AppendPercent(out, b);
    else
      out += static_cast<char>(b);
  }
  return out;
}

std::string LoggedPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string out;
  out.reserve(target.size());
  for (unsigned char b : target) {
    if (b <= 0x20 || b >= 0x7F || b == '"' || b == '\\')
      AppendPercent(out, b);
    else
      out += static_cast<char>(b);
  }
  return out;
}

}  // namespace kestro::host
