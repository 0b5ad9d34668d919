// The HTTP host: HTTP/1.1 on Boost.Beast with keep-alive, a few I/O threads (each with its own
// I/O context) and a fixed pool of worker threads that run the page code (it blocks on the
// database).
//
// Routes: the three pages, matched without regard to case as the old host did; the sign-in code
// image "/Manage/CODE.ASP"; every other path is a file of the site folder. Request bodies are
// bounded one by one (by page and sign-in) and in total (the setting body_memory_mb). For each page
// request the host builds the request context, creates the page object, calls AspClassInit,
// destroys the object and sends what the page wrote (encoded to CP936) or its redirect.
//
// One access-log line per request goes to standard output: time, client, method, path with the
// query string as sent (at most 1,000 bytes of it; never a body or a cookie), status, body bytes
// and milliseconds. A page that ends in a prelude failure text is sent with status 503, and one
// line a minute at most per kind of failure goes to standard error (FaultNotices).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/page_context.h"
#include "common/settings.h"
#include "host/session_store.h"
#include "platform/asp.h"

namespace kestro {
class Page;
}

namespace kestro::host {

struct ServerCore;  // the server's shared state, private to server.cpp

// Which requests to a page may send a body larger than Options::small_body_limit.
enum class LargeBodies { never, signed_in, always };

// A page the host serves: its URL path, its virtual folder and how to make its page object.
struct PageRoute {
  std::string path;        // matched without regard to ASCII case
  std::string script_dir;  // the page's virtual folder: "/Manage" or "/"
  // An administration page: it refuses requests that are not the console's own navigation (403),
  // and runs on workers of its own.
  bool refuses_cross_site = false;
  bool sign_in_form = false;  // a cross-site look at the sign-in form itself is still served
  // `signed_in`: only a signed-in administrator's session may send a large body.
  LargeBodies large_bodies = LargeBodies::never;
  std::function<std::unique_ptr<Page>(const PageContext&)> make;
};

// The site's pages: /Manage/index.asp, /Manage/main.asp and /Post.asp.
std::vector<PageRoute> SitePages();

struct Options {
  int io_threads = 0;  // threads that read and write connections; 0: chosen from the processors
  // How long a kept-alive connection waits for the next request.
  std::chrono::milliseconds idle_timeout{30000};
  // How long a request may take from its first byte to its last; a stalled one is closed.
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{60000};
  size_t header_limit = 16 * 1024;
  size_t body_limit = 8 * 1024 * 1024;  // larger bodies get 413
  // The most any request may send that its page does not let send large bodies (a sign-in post
  // is a few hundred bytes); larger ones get 413 before they are read.
  size_t small_body_limit = 16 * 1024;
  int access_log_fd = 1;      // -1 turns the access log off
  int notice_fd = 2;          // where failure notices go; -1 turns them off
  SessionStore::Clock clock;  // the sessions' clock; the steady clock when empty
  // Pages tried before the site's own (tests add pages of their own here).
  std::vector<PageRoute> extra_routes;
};

class Server {
 public:
  // Binds settings.listen:settings.port (port 0 picks a free one) and starts serving. Raises
  // std::exception when the address cannot be bound.
  explicit Server(const Settings& settings, Options options = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // Stops accepting, lets running requests finish and send, closes every connection and joins the
  // threads. Idempotent.
  void Stop();

  SessionStore& sessions();
  asp::HostServices& services();

 private:
  std::unique_ptr<ServerCore> core_;
};

// The line `kestro serve` prints after trying the database once at start, as a page would: open
// the connection and read the configuration row. Starts with "warning:" when that fails.
std::string CheckDatabase(const Settings& s, ado::ConnectionPool& pool);

// `kestro serve`: serves until SIGINT or SIGTERM, then stops cleanly. Returns the exit code.
int Serve(const Settings& settings);

}  // namespace kestro::host
