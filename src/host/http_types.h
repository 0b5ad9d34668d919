// The Beast message types the host's layers pass between them, and small helpers to read their
// fields as std::string_view (Beast of this Boost speaks boost::string_view).
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

namespace beast = boost::beast;
namespace http = beast::http;

using HttpRequest = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;

inline std::string_view SV(beast::string_view s) {
  return {s.data(), s.size()};
}
inline beast::string_view BV(std::string_view s) {
  return {s.data(), s.size()};
}

inline std::string_view HeaderOf(const http::fields& h, std::string_view name) {
  auto it = h.find(BV(name));
  return it == h.end() ? std::string_view() : SV(it->value());
}

inline std::optional<std::string_view> OptionalHeader(const http::fields& h,
                                                      std::string_view name) {
  auto it = h.find(BV(name));
  if (it == h.end()) return std::nullopt;
  return SV(it->value());
}

inline std::vector<std::string_view> HeaderValues(const http::fields& h, http::field name) {
  std::vector<std::string_view> values;
  const auto range = h.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    values.push_back(SV(it->value()));
  return values;
}

// The query string of a request target as sent; empty when there is none.
inline std::string_view QueryOf(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// A short text answer the host gives itself (errors, refusals).
inline TextResponse PlainResponse(http::status status, unsigned version, std::string text) {
  TextResponse res{status, version};
  res.set(http::field::content_type, "text/plain; charset=us-ascii");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

}  // namespace kestro::host
