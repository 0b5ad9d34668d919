// Everything that answers a request, without a socket: the routes, the sessions, the site
// folder's files, the pooled database connections and the page run. A connection reads a request,
// asks the site which route it names and what it may send, and hands it to Respond, the one seam
// where a request meets its page; tests call Respond directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_log.h"
#include "common/fault_notices.h"
#include "common/password.h"
#include "common/settings.h"
#include "common/trusted_browser.h"
#include "host/host_options.h"
#include "host/http_types.h"
#include "host/routes.h"
#include "host/session_store.h"
#include "host/static_files.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"

namespace kestro::host {

// The two ends of the connection a request came on, as the page sees them.
struct Peer {
  std::string remote_addr;  // the client's address
  std::string local_port;   // the port it reached
  std::string client;       // ClientKey(remote_addr), once per connection; empty: worked out here
};

// The session ids among a request's Cookie headers.
std::vector<std::string> SessionIdsOf(const http::fields& h);

class Site {
 public:
  // `page_threads`: how many threads may run pages at once, so that none waits for a pooled
  // database connection.
  Site(const Settings& settings, const Options& options, size_t page_threads);
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // The route of a decoded URL path; nullptr for a file of the site folder.
  const PageRoute* FindRoute(std::string_view path) const;
  // The largest body the request whose header this is may send.
  size_t BodyAllowance(const http::request_header<>& h) const;
  // Whether the request may run on the I/O thread that read it: a quick request of its route, on
  // the embedded database (whose reads never wait on another connection). Handing a request to
  // another thread and back costs two wake-ups, more than such a page takes to run.
  bool RunsOnIoThread(const PageRoute& route, const HttpRequest& req) const;

  // The response of `route` to `req`: the page's output or redirect, the code image, or the
  // refusal of a cross-site request to an administration page; a fault that escapes the page is
  // logged and answered 500. Runs with the session `lease` holds, or waits for the request's own
  // session when none is given. The response has the request's version and keep-alive.
  TextResponse Respond(const PageRoute& route, HttpRequest req, const Peer& peer,
                       std::optional<SessionStore::Lease> lease = std::nullopt);

  const Settings settings;
  const Options& options;
  const bool embedded_database;  // SQLite: no page waits on a database server
  ado::ConnectionPool pool;
  ErrorLog log;
  PasswordChecks password_checks;
  FaultNotices notices;
  AdminPasswordHash admin_password;
  TrustedBrowsers trusted_browsers;
  asp::HostServices services;
  SessionStore sessions;
  StaticFiles files;

 private:
  TextResponse RunPage(const PageRoute& route, HttpRequest req, const Peer& peer,
                       std::optional<SessionStore::Lease> lease);
  TextResponse RunCodeImage(const HttpRequest& req, const Peer& peer,
                            std::optional<SessionStore::Lease> lease);
  template <class SignInForm>
  bool QuickRead(const PageRoute& route, const HttpRequest& req, SignInForm&& sign_in_form) const;

  std::vector<PageRoute> routes_;
};

}  // namespace kestro::host
