// A connection handles one request at a time: wait for the first byte (idle time-out), read the
// header (read time-out and limit), check its framing, decide how large a body it may send and set
// the memory for it aside, read the body, handle, write, and start over while the connection is
// kept alive. Static files are answered on the I/O thread, and so are the quick requests the site
// allows there when their session is free. Every other page request runs on the workers its route
// names, since it may block on a database server, on a long list or on the session's lock, and
// its response is posted back to the connection's I/O context.
#include "host/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/access_log.h"
#include "host/client_key.h"
#include "host/request_rules.h"
#include "host/response_head.h"

namespace kestro::host {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using HeaderParser = http::request_parser<http::empty_body>;

namespace {

using SteadyClock = std::chrono::steady_clock;
using Phase = ConnectionRegistry::Phase;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

// The most a connection's read buffer holds: a whole header, or a chunk's size line and a chunked
// body's trailer fields, with room for the line ends around them. Body bytes pass through it in
// pieces of at most this size.
size_t ReadBufferLimit(const Options& o) {
  return o.header_limit + o.chunk_line_limit + 64;
}

// What is wrong with the unparsed bytes of a chunked body that the parser waits to see more of:
// 400 for a chunk size line (with its extensions) longer than its limit, 431 for trailer fields
// past the header limit, 0 while both are within bounds.
unsigned ChunkedFault(std::string_view unparsed, const Options& o) {
  if (unparsed.starts_with("\r\n")) unparsed.remove_prefix(2);  // the end of the chunk before
  const size_t eol = unparsed.find("\r\n");
  if (eol == std::string_view::npos) return unparsed.size() > o.chunk_line_limit ? 400 : 0;
  if (eol > o.chunk_line_limit) return 400;
  const std::string_view line = unparsed.substr(0, eol);
  const size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
  const bool last_chunk =
      line.substr(0, digits).find_first_not_of('0') == std::string_view::npos && digits != 0;
  return last_chunk && unparsed.size() - eol - 2 > o.header_limit ? 431 : 0;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool IsQuietReadError(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == beast::error::timeout || ec == asio::error::bad_descriptor;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ConnectionHost& host, AccessLogBlock& log)
      : host_(host),
        log_(log),
        socket_(std::move(socket)),
        deadline_timer_(socket_.get_executor()),
        buffer_(ReadBufferLimit(host.options)) {
    // A chunk size line that arrived whole is held to its bound here; one still arriving, by
    // ChunkedFault.
    on_chunk_header_ = [limit = host.options.chunk_line_limit](uint64_t, beast::string_view ext,
                                                               beast::error_code& ec) {
      if (ext.size() > limit) ec = http::error::bad_chunk_extension;
    };
    beast::error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    peer_.remote_addr = ec ? "-" : remote.address().to_string();
    const auto local = socket_.local_endpoint(ec);
    peer_.local_port = ec ? "0" : std::to_string(local.port());
    peer_.client = ClientKey(peer_.remote_addr);
  }

  ~Connection() {
    if (registered_) host_.registry.Remove(registration_);
  }

  void Start() {
    std::shared_ptr<Connection> victim;
    const bool admitted =
        host_.registry.Add(shared_from_this(), peer_.client, &registration_, &victim);
    if (victim) {
      victim->Evict();
      host_.notices.Report(HostNotice::connection_limit,
                           "max_connections reached: closing a connection of " +
                               victim->peer_.remote_addr + " to make room");
    }
    if (!admitted) {
      host_.notices.Report(
          HostNotice::connection_limit,
          "max_connections reached and every connection busy: refusing " + peer_.remote_addr);
      socket_.close(ignored_);
      return;
    }
    registered_ = true;
    // Writes are tried at once and never block the I/O thread (see Write).
    socket_.non_blocking(true, ignored_);
    SetPhase(Phase::header);
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // Closes the connection to make room for a new one, unless it has meanwhile begun a request.
  void Evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->registration_->phase != Phase::busy) self->socket_.close(self->ignored_);
    });
  }

  // From a stop: a connection whose request header has arrived finishes that request (body, page
  // and response) and closes after it; any other closes now.
  void Shutdown(bool force) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), force] {
      if (force || !self->registered_ || self->registration_->phase != Phase::busy)
        self->socket_.close(self->ignored_);
    });
  }

 private:
  const Options& options() const { return host_.options; }

  // The step from now must end within `limit` (none: no limit), or the connection is closed.
  void SetDeadline(std::optional<SteadyClock::duration> limit) {
    if (!limit) {
      deadline_.reset();
      return;
    }
    deadline_ = SteadyClock::now() + *limit;
    if (deadline_timer_set_ && deadline_timer_.expiry() <= *deadline_) return;
    ArmDeadline();
  }

  void ArmDeadline() {
    deadline_timer_set_ = true;
    deadline_timer_.expires_at(*deadline_);
    deadline_timer_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      if (ec) return;  // moved, or the connection is ending
      auto self = weak.lock();
      if (!self) return;
      self->deadline_timer_set_ = false;
      if (!self->deadline_) return;
      if (SteadyClock::now() < *self->deadline_) return self->ArmDeadline();
      self->socket_.close(self->ignored_);  // its operations end with operation_aborted
    });
  }

  void SetPhase(Phase phase, int64_t since = NowNs()) {
    registration_->since.store(since, std::memory_order_relaxed);
    registration_->phase.store(phase, std::memory_order_relaxed);
  }

  void WaitForRequest() {
    if (host_.stopping) return Close();
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    // Kept alive after a response: the first to close when room is needed. A new connection that
    // has sent nothing yet counts as sending its header.
    if (served_ > 0) SetPhase(Phase::idle);
    SetDeadline(options().idle_timeout);
    socket_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    if (served_ > 0) SetPhase(Phase::header);
    header_parser_.emplace();
    header_parser_->header_limit(static_cast<uint32_t>(options().header_limit));
    // An announced length above every allowance is refused before anything else.
    header_parser_->body_limit(options().body_limit);
    SetDeadline(options().read_timeout);
    // A header that has arrived whole (nearly every one) is parsed here and now; the parser
    // takes nothing of one still arriving, and the read below waits for the rest.
    beast::error_code ec;
    buffer_.consume(header_parser_->put(buffer_.data(), ec));
    if (ec != http::error::need_more) return OnHeader(ec);
    http::async_read_header(
        socket_, buffer_, *header_parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    SetPhase(Phase::busy);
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
    const size_t allowed = has_body ? host_.site.BodyAllowance(h) : 0;
    if (has_body && length && *length > allowed) {
      NoteRequestLine();
      return SendError(http::status::payload_too_large, "Request body too large.\n");
    }
    // The body's memory is set aside before a byte of it is read: the announced length, or for a
    // chunked body the most it may send, so the body never grows past what was set aside.
    const size_t hold = has_body ? static_cast<size_t>(length.value_or(allowed)) : 0;
    if (hold > 0) {
      std::optional<BodyBudget::Hold> taken = host_.body_budget.Take(hold);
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
      parser_->on_chunk_header(on_chunk_header_);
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
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  // Reads the body a piece at a time, so that what a chunked body leaves unparsed (a size line
  // or trailer fields still arriving) is held to its bound after each piece.
  void ReadBody() {
    http::async_read_some(
        socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
          if (ec) return self->OnReadError(ec);
          if (self->parser_->is_done()) return self->Handle();
          if (self->parser_->chunked()) {
            const auto d = self->buffer_.cdata();
            const std::string_view unparsed(static_cast<const char*>(d.data()), d.size());
            if (const unsigned fault = ChunkedFault(unparsed, self->options()))
              return self->RefuseChunked(fault);
          }
          self->ReadBody();
        });
  }

  void RefuseChunked(unsigned fault) {
    body_hold_.reset();
    NoteRequestLine();
    if (fault == 431)
      return SendError(http::status::request_header_fields_too_large,
                       "Request trailer too large.\n");
    SendError(http::status::bad_request, "Bad request.\n");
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
    // The read buffer is full and the parser still waits: only a chunked body's unparsed size
    // line or trailers can fill it (a header is refused at its own limit first).
    if (ec == http::error::buffer_overflow && parser_ && parser_->chunked()) {
      const auto d = buffer_.cdata();
      const unsigned fault =
          ChunkedFault(std::string_view(static_cast<const char*>(d.data()), d.size()), options());
      return RefuseChunked(fault ? fault : 400);
    }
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
    SetPhase(Phase::busy);  // its answer goes out even during a stop
    TextResponse res = PlainResponse(status, 11, std::move(text));
    res.keep_alive(false);
    Send(std::move(res));
  }

  void Handle() {
    SetDeadline(std::nullopt);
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
    const std::optional<std::string> path = DecodeUrlPath(target.substr(0, target.find('?')));
    if (!path) return SendError(http::status::bad_request, "Bad request.\n");

    const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
    const PageRoute* route = host_.site.FindRoute(*path);
    if (!route) {
      if (!get_or_head) return SendMethodNotAllowed(req, "GET, HEAD");
      return ServeFile(req);
    }
    if (!get_or_head && req.method() != http::verb::post)
      return SendMethodNotAllowed(req, "GET, HEAD, POST");
    const bool head = req.method() == http::verb::head;
    if (host_.site.RunsOnIoThread(*route, req)) {
      std::optional<SessionStore::Lease> lease =
          host_.site.sessions.TryAcquire(SessionIdsOf(req), peer_.remote_addr);
      if (lease) {
        TextResponse res = host_.site.Respond(*route, std::move(req), peer_, std::move(lease));
        hold.reset();
        return SendText(std::move(res), head);
      }
      // Its session is busy with another request: wait for it on a worker.
    }
    asio::thread_pool& workers =
        route->workers == Workers::admin_pool ? host_.admin_workers : host_.public_workers;
    asio::post(workers, [self = shared_from_this(), route, head, req = std::move(req),
                         hold = std::move(hold)]() mutable {
      // Whatever fails here, out of memory included, ends this request only: the connection
      // closes when the last hold on it goes with this handler.
      try {
        TextResponse res = self->host_.site.Respond(*route, std::move(req), self->peer_);
        hold.reset();  // the body is gone with the page's run
        asio::post(self->socket_.get_executor(), [self, head, res = std::move(res)]() mutable {
          self->SendText(std::move(res), head);
        });
      } catch (const std::exception& e) {
        self->host_.notices.Report(HostNotice::dropped_request,
                                   "a request to " + route->path + " was dropped: " + e.what());
      } catch (...) {
        self->host_.notices.Report(HostNotice::dropped_request,
                                   "a request to " + route->path + " was dropped");
      }
    });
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
    std::optional<StaticFile> file = host_.site.files.Open(target.substr(0, target.find('?')));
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
    http::response<http::empty_body> res{http::status::ok, req.version()};
    fill(res);
    res.content_length(file->size);
    SendFile(std::move(res), std::move(file->fd), file->size);
  }

  // A site file: the head, then the bytes from the file to the socket inside the kernel
  // (sendfile), never copied through this process. The write time-out covers the whole response,
  // as it does for every other one.
  void SendFile(http::response<http::empty_body>&& message, UniqueFd fd, uint64_t size) {
    if (host_.stopping) message.keep_alive(false);
    log_status_ = message.result_int();
    log_bytes_ = size;
    const bool close = message.need_eof() || host_.stopping;
    auto head = std::make_shared<std::string>(WireHead(message.base()));
    auto file = std::make_shared<UniqueFd>(std::move(fd));
    SetDeadline(options().write_timeout);
    // MSG_MORE holds the head back for the file's first bytes, so that they leave together.
    const ssize_t n = ::send(socket_.native_handle(), head->data(), head->size(),
                             MSG_NOSIGNAL | (size > 0 ? MSG_MORE : 0));
    if (n == static_cast<ssize_t>(head->size())) return SendFileBytes(file, 0, size, close);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return OnWrite(beast::error_code(errno, boost::system::system_category()), true);
    in_flight_ = head;
    asio::async_write(
        socket_, asio::buffer(*head) + static_cast<size_t>(std::max<ssize_t>(n, 0)),
        [self = shared_from_this(), head, file, size, close](beast::error_code ec, size_t) {
          if (ec) return self->OnWrite(ec, close);
          self->SendFileBytes(file, 0, size, close);
        });
  }

  void SendFileBytes(std::shared_ptr<UniqueFd> fd, uint64_t offset, uint64_t size, bool close) {
    tcp::socket& socket = socket_;
    beast::error_code ec;
    while (!ec && offset < size) {
      off_t at = static_cast<off_t>(offset);
      const ssize_t n = ::sendfile(socket.native_handle(), fd->get(), &at,
                                   static_cast<size_t>(std::min<uint64_t>(size - offset, 1 << 30)));
      if (n > 0) {
        offset += static_cast<uint64_t>(n);
      } else if (n < 0 && errno == EINTR) {
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket.async_wait(tcp::socket::wait_write, [self = shared_from_this(), fd, offset, size,
                                                    close](const beast::error_code& e) {
          if (e) return self->EndFileSend(e, close);
          self->SendFileBytes(fd, offset, size, close);
        });
        return;
      } else {
        // The file shrank (n == 0) or the socket failed: the response cannot be whole.
        ec = n == 0 ? beast::error_code(asio::error::eof)
                    : beast::error_code(errno, boost::system::system_category());
      }
    }
    EndFileSend(ec, close);
  }

  void EndFileSend(const beast::error_code& ec, bool close) {
    OnWrite(ec, close || static_cast<bool>(ec));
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
    log_status_ = message.result_int();
    log_bytes_ = log_bytes_override_ ? *log_bytes_override_ : message.payload_size().value_or(0);
    log_bytes_override_.reset();
    if (host_.stopping) message.keep_alive(false);  // the client learns it must go elsewhere
    const bool close = message.need_eof() || host_.stopping;
    auto out = std::make_shared<Outgoing>();
    out->head = WireHead(message.base());
    if constexpr (std::is_same_v<Body, http::string_body>) out->body = std::move(message.body());
    SetDeadline(options().write_timeout);
    Write(std::move(out), close);
  }

  // The bytes of one response: its head and its body.
  struct Outgoing {
    std::string head, body;
  };

  // A response leaves in one system call when the socket takes it whole, as it nearly always
  // does; whatever it does not take goes with an asynchronous write.
  void Write(std::shared_ptr<Outgoing> out, bool close) {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(out->head),
                                                    asio::buffer(out->body)};
    beast::error_code ec;
    const size_t n = socket_.write_some(buffers, ec);  // the socket is non-blocking
    if (!ec && n == out->head.size() + out->body.size()) return Written(close);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
      return OnWrite(ec, close);
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    rest.consume(ec ? 0 : n);
    in_flight_ = out;
    asio::async_write(socket_, rest,
                      [self = shared_from_this(), out, close](beast::error_code ec, size_t) {
                        self->OnWrite(ec, close);
                      });
  }

  // A response written at once. A pipelined request already read is taken up from the I/O
  // context's queue rather than from here, so a client's run of requests never deepens the stack.
  void Written(bool close) {
    if (buffer_.size() == 0) return OnWrite({}, close);
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), close] { self->OnWrite({}, close); });
  }

  void OnWrite(beast::error_code ec, bool close) {
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - started_).count();
    log_.Add(peer_.remote_addr, log_method_, log_path_, log_status_, log_bytes_, ms);
    in_flight_.reset();
    ++served_;
    if (ec || close || host_.stopping) return Close();
    WaitForRequest();
  }

  // Ends the connection: what was sent is flushed by a half-close, and whatever the client still
  // sends (the rest of a refused body) is read and dropped for a moment, so the client sees the
  // answer rather than a reset.
  void Close() {
    if (registered_) SetPhase(Phase::idle, 0);  // nothing more to do here: the first to close
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || host_.stopping) {
      socket_.close(ignored_);
      return;
    }
    SetDeadline(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(buffer_.max_size()),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                self->socket_.close(self->ignored_);
                                return;
                              }
                              self->Drain();
                            });
  }

  ConnectionHost& host_;
  AccessLogBlock& log_;
  tcp::socket socket_;
  beast::error_code ignored_;
  // One deadline for the connection's current step (idle, reading a request, writing), and one
  // timer behind it that is moved only when a step's deadline comes before the one it is set for:
  // most steps only store their deadline, and the timer, waking, finds the current one.
  std::optional<SteadyClock::time_point> deadline_;
  asio::steady_timer deadline_timer_;
  bool deadline_timer_set_ = false;
  beast::flat_buffer buffer_;
  std::optional<HeaderParser> header_parser_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<BodyBudget::Hold> body_hold_;  // the body's memory, until the page has run
  std::shared_ptr<void> in_flight_;            // the response being written
  Peer peer_;
  bool registered_ = false;
  ConnectionRegistry::Entries::iterator registration_;
  uint64_t served_ = 0;  // responses written
  std::function<void(uint64_t, beast::string_view, beast::error_code&)> on_chunk_header_;

  // The access-log line of the current request.
  SteadyClock::time_point started_ = SteadyClock::now();
  std::string log_method_, log_path_;
  unsigned log_status_ = 0;
  uint64_t log_bytes_ = 0;
  std::optional<uint64_t> log_bytes_override_;
};

void ConnectionRegistry::ShutdownAll(bool force) {
  // The connections are held outside the lock: the last hold on one may be this one, and its
  // destructor takes the lock to leave the list.
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard guard(mu_);
    for (const Entry& e : live_)
      if (auto c = e.connection.lock()) live.push_back(std::move(c));
  }
  for (const auto& c : live)
    c->Shutdown(force);
}

bool ConnectionRegistry::WaitEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [this] { return live_.empty(); });
}

size_t ConnectionRegistry::count() {
  std::lock_guard guard(mu_);
  return counted_;
}

bool ConnectionRegistry::Add(const std::shared_ptr<Connection>& c, std::string client,
                             Entries::iterator* at, std::shared_ptr<Connection>* victim) {
  std::lock_guard guard(mu_);
  if (max_ > 0 && counted_ >= max_ && !MakeRoom(victim)) return false;
  *at = live_.emplace(live_.end(), c, std::move(client));
  (*at)->since.store(NowNs(), std::memory_order_relaxed);
  ++counted_;
  ++per_client_[(*at)->client];
  return true;
}

void ConnectionRegistry::Remove(Entries::iterator at) {
  std::lock_guard guard(mu_);
  if (!at->leaving) {
    --counted_;
    if (--per_client_[at->client] == 0) per_client_.erase(at->client);
  }
  live_.erase(at);
  changed_.notify_all();
}

bool ConnectionRegistry::MakeRoom(std::shared_ptr<Connection>* victim) {
  Entries::iterator idle = live_.end(), header = live_.end();
  size_t header_client_count = 0;
  for (auto it = live_.begin(); it != live_.end(); ++it) {
    if (it->leaving) continue;
    const Phase phase = it->phase.load(std::memory_order_relaxed);
    const int64_t since = it->since.load(std::memory_order_relaxed);
    if (phase == Phase::idle) {
      if (idle == live_.end() || since < idle->since.load(std::memory_order_relaxed)) idle = it;
    } else if (phase == Phase::header && idle == live_.end()) {
      const size_t n = per_client_[it->client];
      if (header == live_.end() || n > header_client_count ||
          (n == header_client_count && since < header->since.load(std::memory_order_relaxed))) {
        header = it;
        header_client_count = n;
      }
    }
  }
  const Entries::iterator chosen = idle != live_.end() ? idle : header;
  if (chosen == live_.end()) return false;
  *victim = chosen->connection.lock();  // none when it is ending already: it leaves by itself
  chosen->leaving = true;
  --counted_;
  if (--per_client_[chosen->client] == 0) per_client_.erase(chosen->client);
  return true;
}

void StartConnection(tcp::socket socket, ConnectionHost& host, AccessLogBlock& log) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Connection>(std::move(socket), host, log)->Start();
}

}  // namespace kestro::host
