// The HTTP host's server: its threads, the acceptor, the session sweep and the clean stop.
//
// Each connection lives on one of the I/O threads, each of which runs an I/O context of its own.
// The quick requests (the public page, the sign-in form and the code image on the embedded
// database) run on the I/O thread that read them; every other page request runs on the workers
// its route names.
//
// Running out of memory while serving one request ends that request, never the process.
#include "host/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/body_budget.h"
#include "host/connection.h"
#include "host/site.h"
#include "host/usable_cpus.h"

namespace kestro::host {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMegabyte = 1024 * 1024;

// `count` 0 picks the number from the processors the process may use: on the embedded database,
// where the quick pages run on the I/O threads, one per processor, up to 16 (measured here: 15
// threads served the posting page 1.5 to 2 times as fast as 7); otherwise half of them, from 1 to
// 8, which is where threads that only read and write connections stopped gaining.
int IoThreadCount(int count, bool pages_on_io_threads) {
  if (count > 0) return count;
  const int processors = UsableCpus();
  return pages_on_io_threads ? std::min(processors, 16) : std::clamp(processors / 2, 1, 8);
}

// The administration pages' workers: `workers` of them, and one more for each sign-in that may
// wait for a verification turn, so that waiting sign-ins (asleep, holding no hash memory) never
// keep the console, or a sign-in that may go first, from a thread.
size_t AdminWorkers(const Settings& s) {
  return static_cast<size_t>(std::max(1, s.workers)) +
         static_cast<size_t>(std::max(0, s.password_check_queue));
}

// Threads that may run pages at once: both groups of workers and the I/O threads.
size_t PageThreads(const Settings& s, int io_threads) {
  return static_cast<size_t>(std::max(1, s.workers)) + AdminWorkers(s) +
         static_cast<size_t>(io_threads);
}

// The bound of open connections when the settings leave it to the host: half of the descriptors
// left after a reserve, since a connection may hold a site file open while it sends it. The
// reserve covers the pooled database connections (a SQLite one holds three descriptors: the
// database, its log and its shared memory), the logs, the listening socket and a margin.
size_t MaxConnections(const Settings& s, size_t page_threads) {
  if (s.max_connections > 0) return s.max_connections;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
  const uint64_t descriptors =
      limit.rlim_cur == RLIM_INFINITY ? uint64_t{1} << 20 : static_cast<uint64_t>(limit.rlim_cur);
  const uint64_t reserve = 64 + 3 * static_cast<uint64_t>(page_threads);
  return descriptors > reserve + 32 ? static_cast<size_t>((descriptors - reserve) / 2) : 16;
}

// Runs an I/O context until it is stopped. A handler that throws (out of memory, most likely)
// loses its own connection, which its owners release as the exception passes; the others go on.
void RunLoop(asio::io_context& context, HostNotices& notices) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      notices.Report(HostNotice::dropped_connection,
                     std::string("a connection was dropped: ") + e.what());
    } catch (...) {
      notices.Report(HostNotice::dropped_connection, "a connection was dropped");
    }
  }
}

}  // namespace

// ---- Shared state of the server ----

struct ServerCore {
  ServerCore(const Settings& s, Options o);

  void Accept();
  void ScheduleSweep();
  void Stop();

  Options options;
  std::chrono::seconds drain;
  HostNotices notices;
  const int io_threads;
  Site site;
  BodyBudget body_budget;
  // Live connections; declared before the I/O contexts so they outlive everything those hold.
  ConnectionRegistry connections;

  std::atomic<bool> stopping{false};
  bool stopped = false;
  // One I/O context per I/O thread, so connections never contend for a shared scheduler; each
  // connection lives on one of them, and the acceptor and the session sweep on the first.
  struct Loop {
    explicit Loop(int access_log_fd) : access_log(access_log_fd, context.get_executor()) {}
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    AccessLogBlock access_log;  // written out as the loop ends, at the latest
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops;
  size_t next_loop = 0;
  tcp::acceptor acceptor;
  asio::steady_timer sweep_timer;
  asio::thread_pool workers;        // the public page
  asio::thread_pool admin_workers;  // the administration pages and the code image
  ConnectionHost connection_host;
};

namespace {

std::vector<std::unique_ptr<ServerCore::Loop>> MakeLoops(int count, int access_log_fd) {
  std::vector<std::unique_ptr<ServerCore::Loop>> loops;
  for (int i = 0; i < count; ++i)
    loops.push_back(std::make_unique<ServerCore::Loop>(access_log_fd));
  return loops;
}

}  // namespace

ServerCore::ServerCore(const Settings& s, Options o)
    : options(std::move(o)),
      drain(s.drain_seconds),
      notices(options.notice_fd),
      io_threads(IoThreadCount(options.io_threads > 0 ? options.io_threads : s.io_threads,
                               s.engine() == ado::EngineKind::SQLite)),
      site(s, options, PageThreads(s, io_threads)),
      body_budget(s.body_memory_mb * kMegabyte),
      connections(MaxConnections(s, PageThreads(s, io_threads))),
      loops(MakeLoops(io_threads, options.access_log_fd)),
      acceptor(loops.front()->context),
      sweep_timer(acceptor.get_executor()),
      workers(static_cast<size_t>(std::max(1, s.workers))),
      admin_workers(AdminWorkers(s)),
      connection_host{options,       site,     body_budget, workers,
                      admin_workers, stopping, connections, notices} {
  tcp::resolver resolver(loops.front()->context);
  const auto endpoints =
      resolver.resolve(s.listen, std::to_string(s.port), tcp::resolver::numeric_service);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
}

void ServerCore::Accept() {
  Loop& loop = *loops[next_loop++ % loops.size()];
  acceptor.async_accept(loop.context, [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or similar: wait a moment rather than spin.
      notices.Report(HostNotice::accept_error, "accept: " + ec.message());
      auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(),
                                                        std::chrono::milliseconds(100));
      timer->async_wait([this, timer](beast::error_code) {
        if (!stopping) Accept();
      });
      return;
    }
    try {
      StartConnection(std::move(socket), connection_host, loop.access_log);
    } catch (const std::exception& e) {
      // Out of memory for one more connection: that one is closed, accepting goes on.
      notices.Report(HostNotice::accept_error, std::string("accept: ") + e.what());
    }
    Accept();
  });
}

void ServerCore::ScheduleSweep() {
  sweep_timer.expires_after(std::chrono::seconds(30));
  sweep_timer.async_wait([this](beast::error_code ec) {
    if (ec || stopping) return;
    site.sessions.Sweep();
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
  connections.ShutdownAll(false);
  if (!connections.WaitEmpty(drain)) {
    connections.ShutdownAll(true);
    connections.WaitEmpty(std::chrono::seconds(2));
  }
  workers.join();
  admin_workers.join();
  for (auto& loop : loops) {
    loop->work.reset();
    loop->context.stop();
  }
  for (auto& loop : loops)
    if (loop->thread.joinable()) loop->thread.join();
  for (auto& loop : loops)
    loop->access_log.Flush();
  site.pool.Clear();
  notices.Flush();
}

// ---- Server ----

Server::Server(const Settings& settings, Options options)
    : core_(std::make_unique<ServerCore>(settings, std::move(options))) {
  core_->Accept();
  core_->ScheduleSweep();
  for (auto& loop : core_->loops)
    loop->thread = std::thread(
        [context = &loop->context, notices = &core_->notices] { RunLoop(*context, *notices); });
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

void Server::Abort() {
  core_->connections.ShutdownAll(true);
}

SessionStore& Server::sessions() {
  return core_->site.sessions;
}

asp::HostServices& Server::services() {
  return core_->site.services;
}

std::string CheckDatabase(const Settings& s, ado::ConnectionPool& pool) {
  const bool embedded = s.engine() == ado::EngineKind::SQLite;
  std::string what = (embedded ? "SQLite" : s.odbc_driver) + " database " + s.db_name;
  if (!embedded) {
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

namespace {

// A host holding many connections needs as many descriptors as it may have; the soft limit is
// often far below the hard one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    std::fprintf(stderr, "kestro: warning: cannot raise the descriptor limit\n");
}

}  // namespace

int Serve(const Settings& settings) {
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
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
  // Standard output carries the access log only; every other line goes to standard error.
  std::fprintf(stderr, "kestro: %s\n", database.c_str());
  std::fprintf(stderr,
               "kestro: serving on http://%s:%u/ (sign-in page /Manage/index.asp; Ctrl-C stops)\n",
               settings.listen.c_str(), static_cast<unsigned>(server->port()));
  int received = 0;
  signals.async_wait([&](const beast::error_code& e, int signal_number) {
    if (!e) received = signal_number;
  });
  signal_io.run();
  std::fprintf(stderr,
               "kestro: %s received, stopping: requests under way have %d s to finish (a second "
               "signal stops at once)\n",
               received == SIGINT ? "SIGINT" : "SIGTERM", settings.drain_seconds);
  // The drain runs beside the signal loop, so that a second signal can cut it short.
  signal_io.restart();
  signals.async_wait([&](const beast::error_code& e, int) {
    if (e) return;
    std::fprintf(stderr, "kestro: second signal: closing every connection now\n");
    server->Abort();
  });
  std::thread stopper([&] {
    server->Stop();
    signal_io.stop();
  });
  signal_io.run();
  stopper.join();
  std::fflush(stdout);
  return 0;
}

}  // namespace kestro::host
