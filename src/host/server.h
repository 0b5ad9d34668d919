// The HTTP host: HTTP/1.1 on Boost.Beast with keep-alive, a few I/O threads (each with its own
// I/O context) and two fixed pools of worker threads that run the page code (it blocks on the
// database): one for the public page, one for the administration pages and the code image.
//
// The server owns the threads, the acceptor and the stop; each connection (connection.h) reads and
// writes its requests, and the site (site.h) answers them without a socket. Request bodies are
// bounded one by one (by page and sign-in) and in total (the setting body_memory_mb).
//
// One access-log line per request goes to standard output (access_log.h). A page that ends in a
// prelude failure text is sent with status 503, and one line a minute at most per kind of failure
// goes to standard error (FaultNotices).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/settings.h"
#include "host/host_options.h"
#include "host/routes.h"
#include "host/session_store.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"

namespace kestro::host {

struct ServerCore;  // the server's shared state, private to server.cpp

class Server {
 public:
  // Binds settings.listen:settings.port (port 0 picks a free one) and starts serving. Raises
  // std::exception when the address cannot be bound.
  explicit Server(const Settings& settings, Options options = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // Stops accepting at once, lets every request whose header has arrived finish (its body read,
  // its page run, its response sent) for up to the setting drain_seconds, then closes what is
  // left and joins the threads. Idempotent.
  void Stop();
  // From another thread while Stop() drains: closes every connection now.
  void Abort();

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
