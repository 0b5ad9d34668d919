// The socket-free side of the host: route lookup, body allowances, the quick-path decision and the
// page run that maps a request context's output to an HTTP response.
#include "host/site.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/page.h"
#include "host/client_key.h"
#include "host/code_image.h"
#include "host/request_rules.h"
#include "platform/text.h"

namespace kestro::host {

namespace {

constexpr size_t kMegabyte = 1024 * 1024;
// The longest a sign-in waits for a verification turn before it is answered busy.
constexpr std::chrono::seconds kLongestPasswordWait{10};

// Enough pooled connections that no thread that runs pages ever waits for one.
ado::PoolOptions PoolOptionsFor(size_t page_threads) {
  ado::PoolOptions o;
  o.max_idle_per_key = std::max(o.max_idle_per_key, page_threads);
  o.max_open_per_key = std::max(o.max_open_per_key, page_threads);
  return o;
}

// A header value a page supplied, refused when it could split the header.
bool SafeHeaderText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t') return false;
  return true;
}

std::string ServerNameOf(std::string_view host, const std::string& fallback) {
  if (host.empty()) return fallback;
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    host = host.substr(0, colon);
  return std::string(host);
}

// The key of the trusted-browser cookies, kept beside the database; without a key file (a folder
// the host may not write), one for this run only, and one line to say so.
TrustedBrowsers TrustedBrowsersFor(const Settings& s) {
  try {
    return TrustedBrowsers::FromKeyFile(TrustedBrowserKeyFile(s));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro: %s; browsers are trusted until the server stops\n", e.what());
    return TrustedBrowsers::WithRandomKey();
  }
}

// Puts the request's session back, and hands the browser its id when that is new, beside any
// cookie the page set (the sign-in's trusted-browser cookie).
void ReleaseSession(TextResponse& res, SessionStore::Lease& lease, bool secure) {
  if (const std::optional<std::string> id = lease.Release())
    res.insert(http::field::set_cookie, SessionCookie(*id, secure));
}

}  // namespace

std::vector<std::string> SessionIdsOf(const http::fields& h) {
  return SessionIdsFromCookies(HeaderValues(h, http::field::cookie));
}

Site::Site(const Settings& s, const Options& o, size_t page_threads)
    : settings(s),
      options(o),
      embedded_database(s.engine() == ado::EngineKind::SQLite),
      pool(PoolOptionsFor(page_threads)),
      log(ResolvePath(s, s.log_folder), s.error_log_mb * kMegabyte),
      password_checks(PasswordChecks::Limits{
          static_cast<size_t>(s.password_checks), static_cast<size_t>(s.password_check_queue),
          static_cast<size_t>(s.password_checks_per_minute), kLongestPasswordWait}),
      notices(o.notice_fd),
      admin_password(s),
      trusted_browsers(TrustedBrowsersFor(s)),
      services{pool, ResolvePath(s, s.site_folder)},
      sessions(s.max_sessions, o.clock),
      files(services.site_root),
      routes_(SitePages()) {
  std::error_code ec;
  const std::filesystem::path site = std::filesystem::weakly_canonical(services.site_root, ec);
  if (!ec) services.site_root = site;
  routes_.insert(routes_.begin(), o.extra_routes.begin(), o.extra_routes.end());
}

const PageRoute* Site::FindRoute(std::string_view path) const {
  for (const PageRoute& route : routes_)
    if (EqualsAsciiNoCase(path, route.path)) return &route;
  return nullptr;
}

size_t Site::BodyAllowance(const http::request_header<>& h) const {
  const std::string_view target = SV(h.target());
  const std::optional<std::string> path = DecodeUrlPath(target.substr(0, target.find('?')));
  const PageRoute* route = path ? FindRoute(*path) : nullptr;
  const bool large =
      route &&
      (route->large_bodies == LargeBodies::always ||
       (route->large_bodies == LargeBodies::signed_in && sessions.SignedIn(SessionIdsOf(h))));
  return large ? options.body_limit : std::min(options.small_body_limit, options.body_limit);
}

bool Site::RunsOnIoThread(const PageRoute& route, const HttpRequest& req) const {
  return QuickRead(route, req, [&] {
    return IsSignInFormRequest(SV(req.method_string()), QueryOf(SV(req.target())));
  });
}

// Whether the request is one of its route's quick reads; `sign_in_form` answers whether it asks
// for the sign-in form, asked only when the route needs to know.
template <class SignInForm>
bool Site::QuickRead(const PageRoute& route, const HttpRequest& req,
                     SignInForm&& sign_in_form) const {
  if (!embedded_database) return false;
  const std::string_view method = SV(req.method_string());
  if (method != "GET" && method != "HEAD") return false;
  switch (route.quick) {
    case QuickRequests::none:
      return false;
    case QuickRequests::reads:
      return true;
    case QuickRequests::sign_in_form_reads:
      return sign_in_form();
  }
  return false;
}

TextResponse Site::Respond(const PageRoute& route, HttpRequest req, const Peer& peer,
                           std::optional<SessionStore::Lease> lease) {
  const unsigned version = req.version();
  const bool keep_alive = req.keep_alive();
  const std::string target(SV(req.target()));  // the request is gone with the page's run
  TextResponse res;
  try {
    res = route.kind == RouteKind::code_image
              ? RunCodeImage(req, peer, std::move(lease))
              : RunPage(route, std::move(req), peer, std::move(lease));
  } catch (const std::exception& e) {
    const std::string_view raw_path = std::string_view(target).substr(0, target.find('?'));
    log.Append("HTTP host, " + LoggedPath(DecodeUrlPath(raw_path).value_or(std::string(raw_path))) +
               ": " + e.what());
    res = PlainResponse(http::status::internal_server_error, version, "Internal server error.\n");
  }
  res.version(version);
  res.keep_alive(keep_alive);
  return res;
}

TextResponse Site::RunPage(const PageRoute& route, HttpRequest req, const Peer& peer,
                           std::optional<SessionStore::Lease> held) {
  const std::string_view target = SV(req.target());
  const std::string query(QueryOf(target));
  const std::string_view method = SV(req.method_string());

  // The query is read for the sign-in form once, for both questions below.
  std::optional<bool> sign_in_form;
  auto is_sign_in_form = [&] {
    if (!sign_in_form) sign_in_form = IsSignInFormRequest(method, query);
    return *sign_in_form;
  };
  if (route.audience == Audience::administration && !(route.sign_in_form && is_sign_in_form())) {
    const RequestOrigin origin{OptionalHeader(req, "Sec-Fetch-Site"),
                               OptionalHeader(req, "Sec-Fetch-Dest"), OptionalHeader(req, "Origin"),
                               OptionalHeader(req, "Referer"), HeaderOf(req, "Host")};
    if (IsForeignToConsole(origin))
      return PlainResponse(http::status::forbidden, req.version(), "Cross-site request refused.\n");
  }
  std::optional<std::string> path = DecodeUrlPath(target.substr(0, target.find('?')));
  if (!path) return PlainResponse(http::status::bad_request, req.version(), "Bad request.\n");

  asp::RequestData data;
  data.method = std::string(method);
  data.path = std::move(*path);
  data.query = query;
  data.content_type = std::string(HeaderOf(req, "Content-Type"));
  data.remote_addr = peer.remote_addr;
  data.server_name = ServerNameOf(HeaderOf(req, "Host"), settings.listen);
  data.server_port = peer.local_port;
  for (const auto& field : req)
    data.headers.emplace_back(std::string(SV(field.name_string())), std::string(SV(field.value())));
  SessionStore::Lease lease =
      held ? std::move(*held) : sessions.Acquire(SessionIdsOf(req), peer.remote_addr);
  data.body = std::move(req.body());

  lease.session().SetSessionID(lease.id());
  const std::string client = peer.client.empty() ? ClientKey(peer.remote_addr) : peer.client;
  // The quick pages only read: their statements share one snapshot.
  const asp::Reads reads = QuickRead(route, req, is_sign_in_form) ? asp::Reads::kOneSnapshot
                                                                  : asp::Reads::kEachStatement;
  asp::RequestScope scope(services, route.script_dir, std::move(data), lease.session(), reads);
  {
    // The page object lives exactly as long as its request's run: made, run once, released.
    std::unique_ptr<Page> page = route.make({scope.context, settings, log, &password_checks,
                                             options.notice_fd < 0 ? nullptr : &notices,
                                             &admin_password, &trusted_browsers, client});
    page->AspClassInit();
  }
  asp::Response& response = scope.response;

  TextResponse res;
  if (response.redirect()) {
    res.result(http::status::found);
    res.set(http::field::location, SafeLocation(*response.redirect()));
    res.set(http::field::content_type, "text/html; charset=gb2312");
  } else {
    res.result(response.status >= 200 && response.status <= 599
                   ? static_cast<http::status>(response.status)
                   : http::status::ok);
    res.set(http::field::content_type, SafeHeaderText(response.content_type)
                                           ? response.content_type
                                           : std::string("text/html; charset=gb2312"));
    res.body() = response.TakeBody();
    EncodeCp936InPlace(res.body());
  }
  res.set(http::field::cache_control, "no-store");
  // Framed by its own pages only, even where no Sec-Fetch-* comes.
  if (route.audience == Audience::administration) {
    res.set(http::field::x_frame_options, "SAMEORIGIN");
    res.set("Content-Security-Policy", "frame-ancestors 'self'");
  }
  ReleaseSession(res, lease, settings.cookie_secure);
  for (const auto& [name, value] : response.headers())
    if (!name.empty() && SafeHeaderText(name) && SafeHeaderText(value) &&
        name.find(':') == std::string::npos)
      res.insert(BV(name), EncodeCp936(value));
  res.prepare_payload();
  return res;
}

TextResponse Site::RunCodeImage(const HttpRequest& req, const Peer& peer,
                                std::optional<SessionStore::Lease> held) {
  SessionStore::Lease lease =
      held ? std::move(*held) : sessions.Acquire(SessionIdsOf(req), peer.remote_addr);
  const std::string code = RandomCode();
  TextResponse res{http::status::ok, req.version()};
  res.body() = DrawCodeImage(code);
  lease.session().Set(kSignInCodeKey, Variant(code));
  res.set(http::field::content_type, "image/png");
  res.set(http::field::cache_control, "no-store");
  ReleaseSession(res, lease, settings.cookie_secure);
  res.prepare_payload();
  return res;
}

}  // namespace kestro::host
