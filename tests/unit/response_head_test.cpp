// The head the host writes itself must be the serializer's to the byte, for every shape of
// response the host sends.
#include "host/response_head.h"

#include <gtest/gtest.h>

namespace kestro::host {
namespace {

// Runs Beast's own serializer over the response and gathers the header bytes it produces, the
// reference that WireHead is compared with.
std::string SerializerHead(const http::response<http::empty_body>& res) {
  http::response_serializer<http::empty_body> sr(res);
  std::string out;
  beast::error_code ec;
  // Splitting hands out the header apart from the body, so the loop can stop once the header is
  // done.
  sr.split(true);
  while (!sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      // The serializer moves on only past bytes reported as consumed; without this the loop would
      // be given the same buffers again.
      sr.consume(n);
    });
    if (ec) break;
  }
  return out;
}

TEST(ResponseHead, MatchesTheSerializer) {
  struct Case {
    http::status status;
    unsigned version;
    bool keep_alive;
    const char* reason;
  };
  // Version and keep_alive together decide the Connection field: 11 with true and 10 with false
  // are the defaults and add none, 11 with false gives "close", 10 with true gives "keep-alive".
  const Case cases[] = {
      {http::status::ok, 11, true, nullptr},
      {http::status::ok, 10, false, nullptr},
      {http::status::ok, 10, true, nullptr},
      {http::status::found, 11, false, nullptr},
      {http::status::not_modified, 11, true, nullptr},
      {http::status::request_header_fields_too_large, 11, false, nullptr},
      {http::status::internal_server_error, 11, true, nullptr},
      {static_cast<http::status>(299), 11, true, nullptr},  // no standard reason
      {http::status::ok, 11, true, "Fine"},
  };
  for (const Case& c : cases) {
    http::response<http::empty_body> head{c.status, c.version};
    if (c.reason) head.reason(c.reason);
    head.set(http::field::content_type, "text/html; charset=gb2312");
    head.set(http::field::cache_control, "no-store");
    // insert keeps both cookies as separate fields, where a second set would replace the first.
    head.insert("Set-Cookie", "A=1; Path=/");
    head.insert("Set-Cookie", "B=2; Path=/; HttpOnly");
    head.set("X-Empty", "");
    head.content_length(3140);
    head.keep_alive(c.keep_alive);
    EXPECT_EQ(WireHead(head.base()), SerializerHead(head)) << static_cast<unsigned>(c.status);
  }
  // With no fields, the status line is followed directly by the blank line.
  EXPECT_EQ(WireHead(http::response<http::empty_body>{http::status::ok, 11}.base()),
            "HTTP/1.1 200 OK\r\n\r\n");
}

}  // namespace
}  // namespace kestro::host
