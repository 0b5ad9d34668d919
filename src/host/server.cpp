// The HTTP host: connections, routing, page runs and the clean stop.
//
// Each connection lives on one of the I/O threads, each of which runs an I/O context of its own,
// and handles one request at a time: wait for the first byte (idle time-out), read the header
// (read time-out and limit), check its framing, decide how large a body it may send and set the
// memory for it aside, read the body, handle, write, and start over while the connection is kept
// alive. Static files are answered on the I/O thread. So are the pages that cannot keep it long:
// the public page, the sign-in form and the code image, on the embedded database (whose reads never
// wait on another connection), when their session is free; handing a request to another thread
// and back costs two wake-ups, more than such a page takes to run. Every other page runs on worker
// threads, since it may block on a database server, on a long list or on the session's lock, and
// its response is posted back to the connection's I/O context. The administration pages and the
// code image have workers of their own, so that a flood of sign-in attempts never holds up the
// public page.
//
// Running out of memory while serving one request ends that request, never the process.
#include "host/server.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "Manage/index/index.h"
#include "Manage/main/main.h"
#include "Post/Post.h"
#include "common/error_log.h"
#include "common/fault_notices.h"
#include "common/page.h"
#include "common/password.h"
#include "host/code_image.h"
#include "host/request_rules.h"
#include "host/static_files.h"
#include "platform/ado/ado.h"
#include "platform/text.h"

namespace kestro::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using HttpRequest = http::request<http::string_body>;
using TextResponse = http::response<http::string_body>;
using HeaderParser = http::request_parser<http::empty_body>;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr size_t kMegabyte = 1024 * 1024;

// Beast of this Boost speaks boost::string_view.
std::string_view SV(beast::string_view s) {
  return {s.data(), s.size()};
}
beast::string_view BV(std::string_view s) {
  return {s.data(), s.size()};
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string_view HeaderOf(const HttpRequest& req, std::string_view name) {
  auto it = req.find(BV(name));
  return it == req.end() ? std::string_view() : SV(it->value());
}

std::optional<std::string_view> OptionalHeader(const HttpRequest& req, std::string_view name) {
  auto it = req.find(BV(name));
  if (it == req.end()) return std::nullopt;
  return SV(it->value());
}

std::vector<std::string_view> HeaderValues(const http::fields& h, http::field name) {
  std::vector<std::string_view> values;
  const auto range = h.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    values.push_back(SV(it->value()));
  return values;
}

std::vector<std::string> SessionIdsOf(const http::fields& h) {
  return SessionIdsFromCookies(HeaderValues(h, http::field::cookie));
}

// A header value a page supplied, refused when it could split the header.
bool SafeHeaderText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t') return false;
  return true;
}

TextResponse PlainResponse(http::status status, unsigned version, std::string text) {
  TextResponse res{status, version};
  res.set(http::field::content_type, "text/plain; charset=us-ascii");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(text);
  res.prepare_payload();
  return res;
}

// The longest query string an access-log line shows.
constexpr size_t kLoggedQueryBytes = 1000;

// One line per request, written with one write() so lines of concurrent requests never mix.
void WriteAccessLog(int fd, std::string_view remote, std::string_view method, std::string_view path,
                    unsigned status, uint64_t bytes, double ms) {
  if (fd < 0) return;
  // The stamp changes once a second; each thread formats it once a second (localtime_r takes a
  // process-wide lock).
  thread_local std::time_t stamp_second = -1;
  thread_local char stamp[32];
  const std::time_t now = std::time(nullptr);
  if (now != stamp_second) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    stamp_second = now;
  }
  std::string line;
  line.reserve(96 + path.size());
  line += stamp;
  line += ' ';
  line += remote;
  line += ' ';
  line += method.empty() ? std::string_view("-") : method;
  line += ' ';
  line += path.empty() ? std::string_view("-") : path;
  char tail[64];
  std::snprintf(tail, sizeof tail, " %u %llu %.2fms\n", status,
                static_cast<unsigned long long>(bytes), ms);
  line += tail;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a full or closed standard output never stops the server
}

bool IsQuietReadError(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == beast::error::timeout || ec == asio::error::bad_descriptor;
}

class Connection;

// `count` 0 picks the number from the processors: on the embedded database, where the quick pages
// run on the I/O threads, one per processor, up to 16 (measured here: 15 threads served the
// posting page 1.5 to 2 times as fast as 7); otherwise half of them, from 1 to 8, which is where
// threads that only read and write connections stopped gaining.
int IoThreadCount(int count, bool pages_on_io_threads) {
  if (count > 0) return count;
  const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return pages_on_io_threads ? std::min(processors, 16) : std::clamp(processors / 2, 1, 8);
}

// Enough pooled connections that no thread that runs pages ever waits for one: both groups of
// workers and the I/O threads.
ado::PoolOptions PoolOptionsFor(const Settings& s, int io_threads) {
  ado::PoolOptions o;
  const size_t workers =
      2 * static_cast<size_t>(std::max(1, s.workers)) + static_cast<size_t>(io_threads);
  o.max_idle_per_key = std::max(o.max_idle_per_key, workers);
  o.max_open_per_key = std::max(o.max_open_per_key, workers);
  return o;
}

// The memory that request bodies being received, or held by the requests that run, may take
// together. A request sets its body's size aside before the body is read (the announced length,
// or for a chunked body the most it may send) and gives it back when its page has run.
class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}

  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (budget_) budget_->used_ -= bytes_;
    }

   private:
    friend class BodyBudget;
    Hold(BodyBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    size_t bytes_;
  };

  // nullopt when `bytes` more would pass the limit.
  std::optional<Hold> Take(size_t bytes) {
    size_t used = used_.load();
    do {
      if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return Hold(this, bytes);
  }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// Runs an I/O context until it is stopped. A handler that throws (out of memory, most likely)
// loses its own connection, which its owners release as the exception passes; the others go on.
void RunLoop(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestro: a connection was dropped: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "kestro: a connection was dropped\n");
    }
  }
}

}  // namespace

// ---- Shared state of the server ----

struct ServerCore {
  ServerCore(const Settings& s, Options o);

  const PageRoute* FindRoute(std::string_view path) const;
  // The largest body the request whose header this is may send.
  size_t BodyAllowance(const http::request_header<>& h) const;
  // Whether this request may run on the I/O thread that read it (see the file's opening).
  bool RunsOnIoThread(const PageRoute* route, const HttpRequest& req) const;
  // Each runs with the session `lease` holds, or waits for the request's own session when none.
  TextResponse RunPage(const PageRoute& route, HttpRequest req, std::string path,
                       const std::string& remote, const std::string& local_port,
                       std::optional<SessionStore::Lease> lease);
  TextResponse RunCodeImage(const HttpRequest& req, const std::string& remote,
                            std::optional<SessionStore::Lease> lease);
  void Accept();
  void ScheduleSweep();
  void Stop();

  Settings settings;
  Options options;
  const bool embedded_database;  // SQLite: no page waits on a database server
  const int io_threads;
  ado::ConnectionPool pool;
  ErrorLog log;
  PasswordChecks password_checks;
  FaultNotices notices;
  AdminPasswordHash admin_password;
  asp::HostServices services;
  SessionStore sessions;
  BodyBudget body_budget;
  StaticFiles files;
  std::vector<PageRoute> routes;

  // Live connections; declared before the I/O context so they outlive everything it holds.
  std::mutex connections_mutex;
  std::condition_variable connections_changed;
  std::list<std::weak_ptr<Connection>> connections;

  std::atomic<bool> stopping{false};
  bool stopped = false;
  // One I/O context per I/O thread, so connections never contend for a shared scheduler; each
  // connection lives on one of them, and the acceptor and the session sweep on the first.
  struct Loop {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops;
  size_t next_loop = 0;
  tcp::acceptor acceptor;
  asio::steady_timer sweep_timer;
  asio::thread_pool workers;        // the public page
  asio::thread_pool admin_workers;  // the administration pages and the code image
};

namespace {

std::vector<std::unique_ptr<ServerCore::Loop>> MakeLoops(int count) {
  std::vector<std::unique_ptr<ServerCore::Loop>> loops;
  for (int i = 0; i < count; ++i)
    loops.push_back(std::make_unique<ServerCore::Loop>());
  return loops;
}

// ---- One client connection ----

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ServerCore& core) : core_(core), stream_(std::move(socket)) {
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    remote_addr_ = ec ? "-" : remote.address().to_string();
    const auto local = stream_.socket().local_endpoint(ec);
    local_port_ = ec ? "0" : std::to_string(local.port());
  }

  ~Connection() {
    std::lock_guard guard(core_.connections_mutex);
    core_.connections.erase(registration_);
    core_.connections_changed.notify_all();
  }

  void Start(std::list<std::weak_ptr<Connection>>::iterator registration) {
    registration_ = registration;
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // From Stop(): an idle connection closes now, a busy one after its response.
  void Shutdown(bool force) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), force] {
      if (force || !self->busy_) self->stream_.close();
    });
  }

 private:
  void WaitForRequest() {
    if (core_.stopping) return Close();
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    stream_.expires_after(core_.options.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    header_parser_.emplace();
    header_parser_->header_limit(static_cast<uint32_t>(core_.options.header_limit));
    // An announced length above every allowance is refused before anything else.
    header_parser_->body_limit(core_.options.body_limit);
    stream_.expires_after(core_.options.read_timeout);
    http::async_read_header(
        stream_, buffer_, *header_parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    const auto& h = header_parser_->get();
    if (const unsigned fault = FramingFault(HeaderValues(h, http::field::transfer_encoding),
                                            HeaderValues(h, http::field::content_length),
                                            HeaderValues(h, http::field::host).size())) {
      NoteRequestLine();
      return SendError(fault == 501 ? http::status::not_implemented : http::status::bad_request,
                       fault == 501 ? "Transfer coding not implemented.\n" : "Bad request.\n");
    }
    const bool has_body = !header_parser_->is_done();
    const boost::optional<uint64_t> length = header_parser_->content_length();
    const size_t allowed = has_body ? core_.BodyAllowance(h) : 0;
    if (has_body && length && *length > allowed) {
      NoteRequestLine();
      return SendError(http::status::payload_too_large, "Request body too large.\n");
    }
    // The body's memory is set aside before a byte of it is read: the announced length, or for a
    // chunked body the most it may send, so the body never grows past what was set aside.
    const size_t hold = has_body ? static_cast<size_t>(length.value_or(allowed)) : 0;
    if (hold > 0) {
      std::optional<BodyBudget::Hold> taken = core_.body_budget.Take(hold);
      if (taken) body_hold_.emplace(std::move(*taken));
      if (!body_hold_) {
        NoteRequestLine();
        return SendError(http::status::service_unavailable, "Server busy, try again later.\n");
      }
    }
    try {
      parser_.emplace(std::move(*header_parser_));
      header_parser_.reset();
      parser_->body_limit(allowed);
      parser_->get().body().reserve(hold);
    } catch (const std::bad_alloc&) {
      NoteRequestLine();
      body_hold_.reset();
      return SendError(http::status::service_unavailable, "Server busy, try again later.\n");
    }
    if (!has_body) return Handle();
    if (parser_->get().version() >= 11 &&
        EqualsAsciiNoCase(HeaderOf(parser_->get(), "Expect"), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Handle();
                     });
  }

  void OnReadError(const beast::error_code& ec) {
    body_hold_.reset();
    if (IsQuietReadError(ec)) return Close();
    NoteRequestLine();
    if (ec == http::error::body_limit)
      return SendError(http::status::payload_too_large, "Request body too large.\n");
    if (ec == http::error::header_limit)
      return SendError(http::status::request_header_fields_too_large,
                       "Request header too large.\n");
    // The parser refuses a second Transfer-Encoding after "chunked", and one after a
    // Content-Length; the first is a coding it does not implement, the second a conflict.
    if (ec == http::error::bad_transfer_encoding && header_parser_ &&
        header_parser_->get().find(http::field::content_length) == header_parser_->get().end())
      return SendError(http::status::not_implemented, "Transfer coding not implemented.\n");
    if (ec.category() == http::make_error_code(http::error::bad_target).category())
      return SendError(http::status::bad_request, "Bad request.\n");
    Close();
  }

  // What the access log names for a request that failed while being read.
  void NoteRequestLine() {
    started_ = SteadyClock::now();
    log_method_.clear();
    log_path_.clear();
    auto note = [&](const http::request_header<>& h) {
      log_method_ = LoggedPath(SV(h.method_string()));
      log_path_ = LoggedPath(SV(h.target()), kLoggedQueryBytes);
    };
    if (parser_)
      note(parser_->get());
    else if (header_parser_)
      note(header_parser_->get());
  }

  void SendError(http::status status, std::string text) {
    busy_ = true;
    TextResponse res = PlainResponse(status, 11, std::move(text));
    res.keep_alive(false);
    Send(std::move(res));
  }

  void Handle() {
    stream_.expires_never();
    busy_ = true;
    started_ = SteadyClock::now();
    HttpRequest req = parser_->release();
    parser_.reset();
    std::optional<BodyBudget::Hold> hold = std::move(body_hold_);
    body_hold_.reset();
    log_method_ = LoggedPath(SV(req.method_string()));
    log_path_ = LoggedPath(SV(req.target()), kLoggedQueryBytes);

    const std::string_view target = SV(req.target());
    const bool http11 = req.version() >= 11;
    if (target.empty() || target.front() != '/' ||
        (http11 && req.find(http::field::host) == req.end()))
      return SendError(http::status::bad_request, "Bad request.\n");
    const size_t q = target.find('?');
    std::optional<std::string> path = DecodeUrlPath(target.substr(0, q));
    if (!path) return SendError(http::status::bad_request, "Bad request.\n");

    const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
    const PageRoute* route = core_.FindRoute(*path);
    const bool code_image = !route && EqualsAsciiNoCase(*path, "/Manage/CODE.ASP");
    if (route || code_image) {
      if (!get_or_head && req.method() != http::verb::post)
        return SendMethodNotAllowed(req, "GET, HEAD, POST");
      const bool head = req.method() == http::verb::head;
      if (core_.RunsOnIoThread(route, req)) {
        std::optional<SessionStore::Lease> lease =
            core_.sessions.TryAcquire(SessionIdsOf(req), remote_addr_);
        if (lease) {
          TextResponse res = Run(route, std::move(req), std::move(*path), std::move(lease));
          hold.reset();
          return SendText(std::move(res), head);
        }
        // Its session is busy with another request: wait for it on a worker.
      }
      asio::thread_pool& workers =
          route && !route->refuses_cross_site ? core_.workers : core_.admin_workers;
      asio::post(workers, [self = shared_from_this(), route, head, req = std::move(req),
                           path = std::move(*path), hold = std::move(hold)]() mutable {
        // Whatever fails here, out of memory included, ends this request only: the connection
        // closes when the last hold on it goes with this handler.
        try {
          TextResponse res = self->Run(route, std::move(req), std::move(path), std::nullopt);
          hold.reset();  // the body is gone with the page's run
          asio::post(self->stream_.get_executor(), [self, head, res = std::move(res)]() mutable {
            self->SendText(std::move(res), head);
          });
        } catch (...) {
        }
      });
      return;
    }
    if (!get_or_head) return SendMethodNotAllowed(req, "GET, HEAD");
    ServeFile(req);
  }

  // Runs the page or the code image, with `lease` or the request's own session; a fault that
  // escapes them is logged and answered 500.
  TextResponse Run(const PageRoute* route, HttpRequest req, std::string path,
                   std::optional<SessionStore::Lease> lease) {
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    const std::string logged = LoggedPath(path);
    TextResponse res;
    try {
      res = route ? core_.RunPage(*route, std::move(req), std::move(path), remote_addr_,
                                  local_port_, std::move(lease))
                  : core_.RunCodeImage(req, remote_addr_, std::move(lease));
    } catch (const std::exception& e) {
      core_.log.Append("HTTP host, " + logged + ": " + e.what());
      res = PlainResponse(http::status::internal_server_error, version, "Internal server error.\n");
    }
    res.version(version);
    res.keep_alive(keep_alive);
    return res;
  }

  void SendMethodNotAllowed(const HttpRequest& req, const char* allow) {
    TextResponse res =
        PlainResponse(http::status::method_not_allowed, req.version(), "Method not allowed.\n");
    res.set(http::field::allow, allow);
    res.keep_alive(req.keep_alive());
    Send(std::move(res));
  }

  void ServeFile(const HttpRequest& req) {
    const std::string_view target = SV(req.target());
    std::optional<StaticFile> file = core_.files.Open(target.substr(0, target.find('?')));
    if (!file) {
      TextResponse res = PlainResponse(http::status::not_found, req.version(), "Not found.\n");
      res.keep_alive(req.keep_alive());
      return SendText(std::move(res), req.method() == http::verb::head);
    }
    const std::string modified = HttpDate(file->modified);
    auto fill = [&](auto& res) {
      res.set(http::field::content_type, file->content_type);
      res.set(http::field::last_modified, modified);
      res.set("X-Content-Type-Options", "nosniff");
      if (file->sandboxed) res.set("Content-Security-Policy", "sandbox");
      res.keep_alive(req.keep_alive());
    };
    if (HeaderOf(req, "If-Modified-Since") == modified) {
      http::response<http::empty_body> res{http::status::not_modified, req.version()};
      fill(res);
      return Send(std::move(res));
    }
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> res{http::status::ok, req.version()};
      fill(res);
      res.content_length(file->size);
      log_bytes_override_ = file->size;
      return Send(std::move(res));
    }
    http::response<http::file_body> res{http::status::ok, req.version()};
    fill(res);
    beast::file f;
    f.native_handle(file->fd.release());
    beast::error_code ec;
    res.body().reset(std::move(f), ec);
    if (ec) {
      TextResponse err = PlainResponse(http::status::not_found, req.version(), "Not found.\n");
      err.keep_alive(req.keep_alive());
      return Send(std::move(err));
    }
    res.prepare_payload();
    Send(std::move(res));
  }

  // A text response; for HEAD the length is announced and the body left out.
  void SendText(TextResponse&& res, bool head) {
    if (head) {
      const uint64_t size = res.body().size();
      res.body().clear();
      res.content_length(size);
      log_bytes_override_ = size;
    }
    Send(std::move(res));
  }

  template <class Body>
  void Send(http::response<Body>&& message) {
    auto res = std::make_shared<http::response<Body>>(std::move(message));
    log_status_ = res->result_int();
    log_bytes_ = log_bytes_override_ ? *log_bytes_override_ : res->payload_size().value_or(0);
    log_bytes_override_.reset();
    const bool close = res->need_eof() || core_.stopping;
    in_flight_ = res;
    stream_.expires_after(core_.options.write_timeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), close](beast::error_code ec, size_t) {
                        self->OnWrite(ec, close);
                      });
  }

  void OnWrite(beast::error_code ec, bool close) {
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - started_).count();
    WriteAccessLog(core_.options.access_log_fd, remote_addr_, log_method_, log_path_, log_status_,
                   log_bytes_, ms);
    in_flight_.reset();
    busy_ = false;
    if (ec || close || core_.stopping) return Close();
    WaitForRequest();
  }

  // Ends the connection: what was sent is flushed by a half-close, and whatever the client still
  // sends (the rest of a refused body) is read and dropped for a moment, so the client sees the
  // answer rather than a reset.
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec || core_.stopping) return stream_.close();
    stream_.expires_after(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(65536),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->stream_.close();
                              self->Drain();
                            });
  }

  ServerCore& core_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<HeaderParser> header_parser_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<BodyBudget::Hold> body_hold_;  // the body's memory, until the page has run
  std::shared_ptr<void> in_flight_;            // the response being written
  bool busy_ = false;  // from a complete request until its response is written
  std::string remote_addr_, local_port_;
  std::list<std::weak_ptr<Connection>>::iterator registration_;

  // The access-log line of the current request.
  SteadyClock::time_point started_ = SteadyClock::now();
  std::string log_method_, log_path_;
  unsigned log_status_ = 0;
  uint64_t log_bytes_ = 0;
  std::optional<uint64_t> log_bytes_override_;
};

std::string ServerNameOf(std::string_view host, const std::string& fallback) {
  if (host.empty()) return fallback;
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    host = host.substr(0, colon);
  return std::string(host);
}

// Puts the request's session back, and hands the browser its id when that is new.
void ReleaseSession(TextResponse& res, SessionStore::Lease& lease, bool secure) {
  if (const std::optional<std::string> id = lease.Release())
    res.set(http::field::set_cookie, SessionCookie(*id, secure));
}

}  // namespace

// ---- Core ----

ServerCore::ServerCore(const Settings& s, Options o)
    : settings(s),
      options(std::move(o)),
      embedded_database(s.odbc_driver == "SQLite3"),
      io_threads(IoThreadCount(options.io_threads, embedded_database)),
      pool(PoolOptionsFor(s, io_threads)),
      log(ResolvePath(s, s.log_folder), s.error_log_mb * kMegabyte),
      password_checks(static_cast<size_t>(s.password_checks),
                      static_cast<size_t>(s.password_check_queue)),
      notices(options.notice_fd),
      admin_password(s),
      services{pool, ResolvePath(s, s.site_folder)},
      sessions(s.max_sessions, options.clock),
      body_budget(s.body_memory_mb * kMegabyte),
      files(services.site_root),
      routes(SitePages()),
      loops(MakeLoops(io_threads)),
      acceptor(loops.front()->context),
      sweep_timer(acceptor.get_executor()),
      workers(static_cast<size_t>(std::max(1, s.workers))),
      admin_workers(static_cast<size_t>(std::max(1, s.workers))) {
  std::error_code ec;
  const std::filesystem::path site = std::filesystem::weakly_canonical(services.site_root, ec);
  if (!ec) services.site_root = site;
  routes.insert(routes.begin(), options.extra_routes.begin(), options.extra_routes.end());

  tcp::resolver resolver(loops.front()->context);
  const auto endpoints = resolver.resolve(settings.listen, std::to_string(settings.port),
                                          tcp::resolver::numeric_service);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

const PageRoute* ServerCore::FindRoute(std::string_view path) const {
  for (const PageRoute& route : routes)
    if (EqualsAsciiNoCase(path, route.path)) return &route;
  return nullptr;
}

size_t ServerCore::BodyAllowance(const http::request_header<>& h) const {
  const std::string_view target = SV(h.target());
  const std::optional<std::string> path = DecodeUrlPath(target.substr(0, target.find('?')));
  const PageRoute* route = path ? FindRoute(*path) : nullptr;
  const bool large =
      route &&
      (route->large_bodies == LargeBodies::always ||
       (route->large_bodies == LargeBodies::signed_in && sessions.SignedIn(SessionIdsOf(h))));
  return large ? options.body_limit : std::min(options.small_body_limit, options.body_limit);
}

bool ServerCore::RunsOnIoThread(const PageRoute* route, const HttpRequest& req) const {
  if (!embedded_database) return false;
  const std::string_view method = SV(req.method_string());
  if (method != "GET" && method != "HEAD") return false;
  if (!route) return true;                      // the code image
  if (!route->refuses_cross_site) return true;  // the public page
  const std::string_view target = SV(req.target());
  const size_t q = target.find('?');
  return route->sign_in_form &&
         IsSignInFormRequest(
             method, q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
}

TextResponse ServerCore::RunPage(const PageRoute& route, HttpRequest req, std::string path,
                                 const std::string& remote, const std::string& local_port,
                                 std::optional<SessionStore::Lease> held) {
  const std::string_view target = SV(req.target());
  const size_t q = target.find('?');
  const std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  const std::string_view method = SV(req.method_string());

  if (route.refuses_cross_site && !(route.sign_in_form && IsSignInFormRequest(method, query))) {
    const RequestOrigin origin{OptionalHeader(req, "Sec-Fetch-Site"),
                               OptionalHeader(req, "Sec-Fetch-Dest"), OptionalHeader(req, "Origin"),
                               OptionalHeader(req, "Referer"), HeaderOf(req, "Host")};
    if (IsForeignToConsole(origin))
      return PlainResponse(http::status::forbidden, req.version(), "Cross-site request refused.\n");
  }

  asp::RequestData data;
  data.method = std::string(method);
  data.path = std::move(path);
  data.query = query;
  data.content_type = std::string(HeaderOf(req, "Content-Type"));
  data.remote_addr = remote;
  data.server_name = ServerNameOf(HeaderOf(req, "Host"), settings.listen);
  data.server_port = local_port;
  for (const auto& field : req)
    data.headers.emplace_back(std::string(SV(field.name_string())), std::string(SV(field.value())));
  SessionStore::Lease lease = held ? std::move(*held) : sessions.Acquire(SessionIdsOf(req), remote);
  data.body = std::move(req.body());

  lease.session().SetSessionID(lease.id());
  // The quick pages only read: their statements share one snapshot.
  const asp::Reads reads =
      RunsOnIoThread(&route, req) ? asp::Reads::kOneSnapshot : asp::Reads::kEachStatement;
  asp::RequestScope scope(services, route.script_dir, std::move(data), lease.session(), reads);
  {
    // The page object lives exactly as long as its request's run: made, run once, released.
    std::unique_ptr<Page> page =
        route.make({scope.context, settings, log, &password_checks,
                    options.notice_fd < 0 ? nullptr : &notices, &admin_password});
    page->AspClassInit();
  }
  const asp::Response& response = scope.response;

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
    res.body() = EncodeCp936(response.body());
  }
  res.set(http::field::cache_control, "no-store");
  if (route.refuses_cross_site) {  // framed by its own pages only, even where no Sec-Fetch-* comes
    res.set(http::field::x_frame_options, "SAMEORIGIN");
    res.set("Content-Security-Policy", "frame-ancestors 'self'");
  }
  for (const auto& [name, value] : response.headers())
    if (!name.empty() && SafeHeaderText(name) && SafeHeaderText(value) &&
        name.find(':') == std::string::npos)
      res.insert(BV(name), EncodeCp936(value));
  ReleaseSession(res, lease, settings.cookie_secure);
  res.prepare_payload();
  return res;
}

TextResponse ServerCore::RunCodeImage(const HttpRequest& req, const std::string& remote,
                                      std::optional<SessionStore::Lease> held) {
  SessionStore::Lease lease = held ? std::move(*held) : sessions.Acquire(SessionIdsOf(req), remote);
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

void ServerCore::Accept() {
  asio::io_context& loop = loops[next_loop++ % loops.size()]->context;
  acceptor.async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or similar: wait a moment rather than spin.
      std::fprintf(stderr, "kestro: accept: %s\n", ec.message().c_str());
      auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(),
                                                        std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) {
        if (!stopping) Accept();
      });
      return;
    }
    try {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(std::move(socket), *this);
      std::list<std::weak_ptr<Connection>>::iterator registration;
      {
        std::lock_guard guard(connections_mutex);
        registration = connections.insert(connections.end(), connection);
      }
      connection->Start(registration);
    } catch (const std::exception& e) {
      // Out of memory for one more connection: that one is closed, accepting goes on.
      std::fprintf(stderr, "kestro: accept: %s\n", e.what());
    }
    Accept();
  });
}

void ServerCore::ScheduleSweep() {
  sweep_timer.expires_after(std::chrono::seconds(30));
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (ec || stopping) return;
    sessions.Sweep();
    ScheduleSweep();
  });
}

void ServerCore::Stop() {
  if (stopped) return;
  stopped = true;
  stopping = true;
  asio::post(acceptor.get_executor(), [this] {
    beast::error_code ec;
    acceptor.close(ec);
    sweep_timer.cancel();
  });
  auto shut_all = [this](bool force) {
    // The connections are held outside the lock: the last hold on one may be this one, and its
    // destructor takes the lock to leave the list.
    std::vector<std::shared_ptr<Connection>> live;
    {
      std::lock_guard guard(connections_mutex);
      for (const auto& weak : connections)
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    for (const auto& c : live)
      c->Shutdown(force);
  };
  auto wait_empty = [this](std::chrono::seconds limit) {
    std::unique_lock lock(connections_mutex);
    return connections_changed.wait_for(lock, limit, [this] { return connections.empty(); });
  };
  shut_all(false);
  if (!wait_empty(std::chrono::seconds(10))) {
    shut_all(true);
    wait_empty(std::chrono::seconds(2));
  }
  workers.join();
  admin_workers.join();
  for (auto& loop : loops) {
    loop->work.reset();
    loop->context.stop();
  }
  for (auto& loop : loops)
    if (loop->thread.joinable()) loop->thread.join();
  pool.Clear();
}

// ---- Server ----

Server::Server(const Settings& settings, Options options)
    : core_(std::make_unique<ServerCore>(settings, std::move(options))) {
  core_->Accept();
  core_->ScheduleSweep();
  for (auto& loop : core_->loops)
    loop->thread = std::thread([context = &loop->context] { RunLoop(*context); });
}

Server::~Server() {
  Stop();
}

uint16_t Server::port() const {
  beast::error_code ec;
  return core_->acceptor.local_endpoint(ec).port();
}

void Server::Stop() {
  core_->Stop();
}

SessionStore& Server::sessions() {
  return core_->sessions;
}

asp::HostServices& Server::services() {
  return core_->services;
}

std::vector<PageRoute> SitePages() {
  return {
      {"/Manage/index.asp", "/Manage", true, true, LargeBodies::never,
       [](const PageContext& c) -> std::unique_ptr<Page> { return std::make_unique<index>(c); }},
      // The console's uploads (slideshow pictures, the banner) are its only large bodies.
      {"/Manage/main.asp", "/Manage", true, false, LargeBodies::signed_in,
       [](const PageContext& c) -> std::unique_ptr<Page> { return std::make_unique<main>(c); }},
      {"/Post.asp", "/", false, false, LargeBodies::never,
       [](const PageContext& c) -> std::unique_ptr<Page> { return std::make_unique<Post>(c); }},
  };
}

std::string CheckDatabase(const Settings& s, ado::ConnectionPool& pool) {
  std::string what = s.odbc_driver == "SQLite3" ? "SQLite database " + s.db_name
                                                : s.odbc_driver + " database " + s.db_name;
  if (s.odbc_driver != "SQLite3") {
    what += " on " + (s.db_host.empty() ? std::string("the default host") : s.db_host);
    if (!s.db_port.empty()) what += " port " + s.db_port;
  }
  try {
    ado::Connection conn(pool);
    conn.Open(DatabaseConnectionString(s));
    ado::Recordset rs;
    rs.Open("Select * From config Where id=1", conn, ado::adOpenKeyset, ado::adLockReadOnly);
    if (rs.Eof())
      return "warning: " + what +
             " holds no configuration row (config, id 1); pages answer 503 until it does";
    return "database reachable: " + what;
  } catch (const std::exception& e) {
    std::string why = e.what();
    for (char& c : why)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return "warning: " + what + " cannot be used (" + why + "); pages answer 503 until it can";
  }
}

int Serve(const Settings& settings) {
  std::signal(SIGPIPE, SIG_IGN);
  // The signals are caught before any thread starts, so none of them ends the process abruptly.
  asio::io_context signal_io;
  asio::signal_set signals(signal_io, SIGINT, SIGTERM);
  std::unique_ptr<Server> server;
  try {
    server = std::make_unique<Server>(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestro: cannot serve on %s:%d: %s\n", settings.listen.c_str(),
                 settings.port, e.what());
    return 1;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(server->services().site_root, ec))
    std::fprintf(stderr, "kestro: warning: the site folder %s is missing\n",
                 server->services().site_root.c_str());
  // One try of the database, as a page would, so that a wrong setting shows now rather than at the
  // first page view; serving goes on either way.
  const std::string database = CheckDatabase(settings, server->services().pool);
  std::fprintf(database.starts_with("warning:") ? stderr : stdout, "kestro: %s\n",
               database.c_str());
  std::printf("kestro: serving on http://%s:%u/ (sign-in page /Manage/index.asp; Ctrl-C stops)\n",
              settings.listen.c_str(), static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  int received = 0;
  signals.async_wait([&](const beast::error_code& e, int signal_number) {
    if (!e) received = signal_number;
  });
  signal_io.run();
  std::fprintf(stderr, "kestro: %s received, stopping\n",
               received == SIGINT ? "SIGINT" : "SIGTERM");
  server->Stop();
  return 0;
}

}  // namespace kestro::host
