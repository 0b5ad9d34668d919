// Small rules the HTTP host applies to a request before any page sees it: the framing of its
// header, URL path decoding, the session cookie, the test that a request to an administration page
// is the console's own navigation, a safe redirect target and the path as the access log shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

inline constexpr std::string_view kSessionCookieName = "KESTROSESSION";

// ASCII-only case-insensitive equality (route names are ASCII; nothing else folds).
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

// Percent-decodes a URL path ("+" stays "+"). nullopt for a malformed escape or a NUL byte.
std::optional<std::string> DecodeUrlPath(std::string_view raw);

// The ids of well-formed session cookies among the request's Cookie header values, in order.
std::vector<std::string> SessionIdsFromCookies(const std::vector<std::string_view>& headers);
// The Set-Cookie value that hands a session to the browser; `secure` adds the Secure attribute.
std::string SessionCookie(std::string_view id, bool secure = false);

// What is wrong with the framing of a request header (RFC 9112): 400 for a Content-Length beside a
// Transfer-Encoding, Content-Length values that differ or are no numbers, or more than one Host
// field; 501 for a transfer coding other than chunked, or chunked not last or given twice; 0 when
// the framing is sound. The values are those of each field of that name, in order.
unsigned FramingFault(const std::vector<std::string_view>& transfer_encoding,
                      const std::vector<std::string_view>& content_length, size_t host_fields);

// The headers by which a browser tells where a request comes from; nullopt for an absent one.
struct RequestOrigin {
  std::optional<std::string_view> sec_fetch_site, sec_fetch_dest, origin, referer;
  std::string_view host;  // the request's Host
};
// A request to an administration page that is not the console's own navigation: a Sec-Fetch-Site
// other than "same-origin" or "none" (a typed address), a Sec-Fetch-Dest other than a document, a
// frame or "empty", an Origin of another site, or a Referer that is not a page under /Manage/ of
// this site. A request without any of these headers (an old browser, a typed or bookmarked
// address) is not refused.
bool IsForeignToConsole(const RequestOrigin& r);
// A plain look at the sign-in form: GET or HEAD, and the query key `action` absent, empty or
// "login". Served even across sites, since a link to the sign-in page changes nothing.
bool IsSignInFormRequest(std::string_view method, std::string_view raw_query);

// A redirect target fit for a Location header: encoded to CP936, then every byte that a header
// may not carry raw (controls, blanks, bytes above 0x7E) percent-encoded.
std::string SafeLocation(std::string_view url);

// The request target's path as the access log shows it, bytes outside printable ASCII
// percent-encoded; with a `query_limit`, the query string follows as sent, cut to that many bytes
// ("..." marks a cut), else it is left out.
std::string LoggedPath(std::string_view target, size_t query_limit = 0);

}  // namespace kestro::host
