// What the HTTP tests share: a test site served by the real host on a free loopback port, a clock
// the tests move, a small blocking client that keeps its session cookie, and a raw socket for
// requests no well-behaved client would send.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
// GCC 12 warns in some translation units of the sanitizer build that Beast's response parser may
// read its content length unset: a false positive inside Boost, which moves with inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/request_rules.h"
#include "host/server.h"
#include "support/test_site.h"

namespace kestro::testing {

namespace http_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
}  // namespace http_detail

// The sessions' clock, moved by hand.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return base_ + std::chrono::milliseconds(offset_ms_.load());
  }
  void Advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  host::SessionStore::Clock AsClock() {
    return [this] { return Now(); };
  }

 private:
  const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> offset_ms_{0};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string body;

  // The first header of that name (any case); empty when absent.
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0)
        return v;
    return {};
  }
  bool Has(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0)
        return true;
    return false;
  }
};

// The session id a Set-Cookie header hands out; empty when it hands out none.
inline std::string SessionIdOf(const Reply& r) {
  const std::string c = r.Header("Set-Cookie");
  const std::string prefix = std::string(host::kSessionCookieName) + "=";
  if (c.rfind(prefix, 0) != 0) return {};
  return c.substr(prefix.size(), c.find(';') - prefix.size());
}

// A keep-alive client: one connection, reopened when the server closes it; it sends back the
// session cookie it was given, as a browser does.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port) {}

  Reply Send(const std::string& method, const std::string& target, const Headers& headers = {},
             const std::string& body = {}, const std::string& content_type = {}) {
    using namespace http_detail;
    if (!stream_) Connect();
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.method_string(method);
    bool own_host = false;
    for (const auto& [k, v] : headers)
      own_host = own_host || strcasecmp(k.c_str(), "Host") == 0;
    if (!own_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (!session_id.empty())
      req.set(http::field::cookie, std::string(host::kSessionCookieName) + "=" + session_id);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    for (const auto& [k, v] : headers)
      req.insert(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(*stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == "HEAD") parser.skip(true);
    http::read(*stream_, buffer_, parser);
    http::response<http::string_body> res = parser.release();
    Reply r;
    r.status = res.result_int();
    for (const auto& f : res)
      r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(res.body());
    if (const std::string id = SessionIdOf(r); !id.empty()) session_id = id;
    if (!res.keep_alive()) stream_.reset();
    return r;
  }
  Reply Get(const std::string& target, const Headers& headers = {}) {
    return Send("GET", target, headers);
  }
  Reply PostForm(const std::string& target, const std::string& body, const Headers& headers = {}) {
    return Send("POST", target, headers, body, "application/x-www-form-urlencoded");
  }
  bool connected() const { return stream_ != nullptr; }

  std::string session_id;  // the cookie sent back; empty sends none

 private:
  void Connect() {
    using namespace http_detail;
    stream_ = std::make_unique<beast::tcp_stream>(io_);
    stream_->expires_after(std::chrono::seconds(30));
    stream_->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  }

  uint16_t port_;
  http_detail::asio::io_context io_;
  std::unique_ptr<http_detail::beast::tcp_stream> stream_;
  http_detail::beast::flat_buffer buffer_;
};

// One request on a fresh connection, with no cookie.
inline Reply Fetch(uint16_t port, const std::string& method, const std::string& target,
                   const Headers& headers = {}, const std::string& body = {},
                   const std::string& content_type = {}) {
  Client c(port);
  return c.Send(method, target, headers, body, content_type);
}

// A plain TCP connection for malformed, partial and oversized requests.
class RawSocket {
 public:
  // `from` is the loopback address the connection comes from (127.0.0.2 and up are other clients).
  explicit RawSocket(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("cannot bind");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // False when the peer no longer takes data.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything received until the server closes, or until `limit` passes. `closed` tells which.
  std::string ReadUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (closed) *closed = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

  // The status code of the first response in `text`, 0 when there is none.
  static unsigned StatusOf(const std::string& text) {
    if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return 0;
    return static_cast<unsigned>(std::stoi(text.substr(9, 3)));
  }

 private:
  int fd_ = -1;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The test site served over loopback on a free port.
class HttpSite {
 public:
  // `adjust` may change the settings and the host's options before the server starts.
  template <class Adjust>
  explicit HttpSite(Adjust adjust) {
    site.settings.listen = "127.0.0.1";
    site.settings.port = 0;
    site.settings.workers = 4;
    options.access_log_fd = -1;
    options.clock = clock.AsClock();
    adjust(site.settings, options);
    server = std::make_unique<host::Server>(site.settings, options);
  }
  HttpSite() : HttpSite([](Settings&, host::Options&) {}) {}

  uint16_t port() const { return server->port(); }
  std::filesystem::path site_folder() const { return site.settings.site_folder; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  TestSite site;
  FakeClock clock;
  host::Options options;
  std::unique_ptr<host::Server> server;
};

}  // namespace kestro::testing
