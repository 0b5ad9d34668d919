// Small rules the HTTP host applies to a request before any page sees it: URL path decoding, the
// session cookie, the cross-site test of the administration pages, a safe redirect target and the
// path as the access log shows it.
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
// The Set-Cookie value that hands a new session to the browser.
std::string SessionCookie(std::string_view id);

// A request sent from another site: Sec-Fetch-Site says "cross-site", or an Origin is present
// whose host (and port) differs from the request's Host. Empty views stand for absent headers.
bool IsCrossSite(std::string_view sec_fetch_site, std::optional<std::string_view> origin,
                 std::string_view host);
// A plain look at the sign-in form: GET or HEAD, and the query key `action` absent, empty or
// "login". Served even across sites, since a link to the sign-in page changes nothing.
bool IsSignInFormRequest(std::string_view method, std::string_view raw_query);

// A redirect target fit for a Location header: encoded to CP936, then every byte that a header
// may not carry raw (controls, blanks, bytes above 0x7E) percent-encoded.
std::string SafeLocation(std::string_view url);

// The request target's path as the access log shows it: the query left out, bytes outside
// printable ASCII percent-encoded.
std::string LoggedPath(std::string_view target);

}  // namespace kestro::host
