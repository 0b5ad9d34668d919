// Abuse load: the host attacked as a hostile visitor would, on 127.0.0.1 only, every run bounded
// in requests and time. Prints the figures and exits non-zero when a target is missed:
//
//   sessions   a store of 200 filled with 400 returning sessions (code images: a page view that
//              stores nothing makes no session), then two visitors a second, of whom three load
//              the sign-in form and code image, type for 3 s and post: all three sign in (once with
//              the flood over, once with a flood from 127.0.0.2 going on); and a signed-in
//              administrator is still signed in after 10,100 returning visitors of the posting page
//              (who must get no session) and 10,100 returning sessions of code images.
//   bodies     100 connections, no sign-in, each announcing 8 MB and sending almost all of it; then
//              the same with a signed-in administrator's cookie to the console: the server's
//              resident memory stays under 512 MB and the posting page answers; and under an
//              address-space limit (as `ulimit -v` sets) 16 uploads that cannot all be held: the
//              failures end requests, never the process.
//   hashing    400 sign-in attempts with codes read beforehand, 32 at a time: at most 2
//              verifications at once, 503 beyond the queue, the posting page's median under 10 ms.
//
//   clients    100 addresses (127.0.0.2 on) load the code image at full speed, without a cookie,
//              while a person on another address loads the form, types 4 s and posts: 5 of 5 sign
//              in, at max_sessions 200 and at 10,000.
//   guesses    24 addresses flood wrong passwords, each with a freshly read code: a browser
//              without the trusted-browser cookie signs in 5 of 5 times, each within 5 s; then 48
//              addresses, and a browser with the cookie, each within 2 s; the posting page's p50
//              and p99 during the flood.
//   chunks     ten connections each sending 150 MB of chunk extension to the posting page: each is
//              refused within a second of passing the size line's bound, the server's resident
//              memory stays under 100 MB above its idle figure, the posting page answers meanwhile.
//   connections  max_connections 2000, 3,000 idle or slowly-sending connections from 50 addresses
//              (closed ones opened again at once): a new client on another address gets the posting
//              page 20 of 20 times, each within a second.
//
//   bench/abuse [sessions|bodies|hashing|clients|guesses|chunks|connections]...
//              (all when none is named)
//
// Each part runs its own server in a child process (made with fork before any thread starts), from
// a fresh installation in a temporary folder (`kestro init`), with one page added that tells the
// attacker the code its image shows and how many verifications ran at once, as if it could read
// the picture.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/page.h"
#include "common/password.h"
#include "common/trusted_browser.h"
#include "host/cli.h"
#include "host/request_rules.h"
#include "host/server.h"

namespace kestro::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kEightMegabytes = 8 * 1024 * 1024;

bool failed = false;

void Target(bool met, const std::string& what) {
  std::printf("  %-8s %s\n", met ? "ok" : "MISSED", what.c_str());
  if (!met) failed = true;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// ---- The attacker's view of the code image ----

// Writes the session's sign-in code and how many verifications have run at once at most.
class StatePage : public Page {
 public:
  explicit StatePage(const PageContext& c) : Page(c, "\\bench\\state.asp") {}
  void AspClassInit() override {
    const PasswordChecks* checks = page_context().password_checks;
    Write("code=" + TextOf(Session().Get(kSignInCodeKey)) +
          ";peak=" + std::to_string(checks ? checks->peak() : 0));
  }
};

// ---- A server in a child process ----

// Both ends hold thousands of connections in some parts.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// How a part's server differs from the installation's settings.
struct Tweaks {
  size_t max_sessions = 10000;
  size_t body_memory_mb = 64;
  // One malloc arena, and large blocks mapped on their own: otherwise the address space that
  // glibc reserves for each thread's arena leaves room for many bodies, and an address-space limit
  // does not bite where a request allocates.
  bool single_arena = false;
  size_t max_connections = 0;  // 0: the host's own choice
};

// The descriptors the server process gets: where it writes its port, where it reads commands.
constexpr int kPortFd = 3, kControlFd = 4;

class ServerProcess {
 public:
  // Starts `self --serve` (a fresh process image, so none of this process's threads' memory comes
  // along) on the installation of `settings_file`.
  ServerProcess(const fs::path& settings_file, const Tweaks& t) {
    int port_pipe[2], control[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::vector<std::string> args = {"abuse",
                                           "--serve",
                                           settings_file.string(),
                                           std::to_string(t.max_sessions),
                                           std::to_string(t.body_memory_mb),
                                           t.single_arena ? "1" : "0",
                                           std::to_string(t.max_connections)};
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(port_pipe[1], kPortFd);
      ::dup2(control[0], kControlFd);
      ::execv("/proc/self/exe", argv.data());
      ::_exit(127);
    }
    ::close(port_pipe[1]);
    ::close(control[0]);
    control_ = control[1];
    uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port)
      throw std::runtime_error("the server did not start");
    ::close(port_pipe[0]);
    port_ = port;
  }
  ~ServerProcess() {
    ::close(control_);  // the server stops when its end of the pipe closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // From now on the server's address space may grow by `margin` bytes only, as under
  // `ulimit -v`.
  void LimitAddressSpace(size_t margin) {
    if (::write(control_, &margin, sizeof margin) != sizeof margin)
      throw std::runtime_error("the server does not listen");
    std::this_thread::sleep_for(100ms);
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool alive() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  long rss_kb() const { return StatusField(pid_, "VmRSS:"); }
  long peak_rss_kb() const { return StatusField(pid_, "VmHWM:"); }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t port_ = 0;
};

// The server process: `abuse --serve SETTINGS MAX_SESSIONS BODY_MB SINGLE_ARENA MAX_CONNECTIONS`.
int Serve(char** argv) {
  try {
    if (std::string(argv[5]) == "1") {
      ::mallopt(M_ARENA_MAX, 1);
      ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    }
    Settings s = cli::Resolved(LoadSettings(argv[2]));
    s.listen = "127.0.0.1";
    s.port = 0;
    s.max_sessions = std::stoul(argv[3]);
    s.body_memory_mb = std::stoul(argv[4]);
    s.max_connections = std::stoul(argv[6]);
    RaiseDescriptorLimit();
    host::Options o;
    o.access_log_fd = -1;
    host::PageRoute state;
    state.path = "/bench/state.asp";
    state.script_dir = "/bench";
    state.make = [](const PageContext& c) -> std::unique_ptr<Page> {
      return std::make_unique<StatePage>(c);
    };
    o.extra_routes.push_back(state);
    host::Server server(s, o);
    const uint16_t port = server.port();
    if (::write(kPortFd, &port, sizeof port) != sizeof port) return 1;
    size_t margin = 0;
    while (::read(kControlFd, &margin, sizeof margin) == sizeof margin) {
      const rlim_t used = static_cast<rlim_t>(StatusField(::getpid(), "VmSize:")) * 1024;
      const rlimit limit{used + margin, RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    server.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "abuse: server: %s\n", e.what());
    return 1;
  }
}

// ---- A small HTTP client with time limits ----

struct Reply {
  int status = 0;       // 0: no answer (refused, reset or timed out)
  std::string cookie;   // the session id a Set-Cookie handed out
  std::string trusted;  // the trusted-browser cookie a sign-in handed out
  std::string location;
  std::string body;
};

class Connection {
 public:
  // `source` is the local address the connection comes from (any 127.0.0.0/8 address).
  Connection(uint16_t port, std::string source = "127.0.0.1")
      : port_(port), source_(std::move(source)) {}
  ~Connection() { Drop(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Reply Get(const std::string& target, const std::string& cookie = {}) {
    return Request("GET", target, cookie, {});
  }
  Reply Post(const std::string& target, const std::string& cookie, const std::string& body) {
    return Request("POST", target, cookie, body);
  }

  Reply Request(const std::string& method, const std::string& target, const std::string& cookie,
                const std::string& body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0;
      if (!reused && !Open()) return {};
      std::string head = Head(method, target, cookie, body.size());
      if (!trusted_cookie.empty())
        head.insert(head.size() - 2, "Cookie: " + std::string(kTrustedBrowserCookieName) + "=" +
                                         trusted_cookie + "\r\n");
      if (!SendAll(head + body, 10s)) {
        Drop();
        if (reused) continue;  // the server closed an idle connection: once more on a new one
        return {};
      }
      Reply r;
      bool keep = false;
      if (ReadReply(r, keep)) {
        if (!keep) Drop();
        return r;
      }
      Drop();
      if (!reused) return r;
    }
    return {};
  }

  // The header of a request announcing `length` body bytes.
  static std::string Head(const std::string& method, const std::string& target,
                          const std::string& cookie, size_t length) {
    std::string h = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty())
      h += "Cookie: " + std::string(host::kSessionCookieName) + "=" + cookie + "\r\n";
    if (method == "POST")
      h += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\n";
    return h + "\r\n";
  }

  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      Drop();
      return false;
    }
    return true;
  }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  // Sends until done, the peer stops taking data, or `limit` passes.
  bool SendAll(std::string_view data, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      const int left = static_cast<int>(Ms(deadline - Clock::now()));
      if (left <= 0 || ::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one response (Content-Length framed, as the host always sends).
  bool ReadReply(Reply& r, bool& keep) {
    const auto deadline = Clock::now() + 10s;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return false;
    const std::string head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    if (head.size() < 12) return false;
    r.status = std::atoi(head.c_str() + 9);
    size_t length = 0;
    keep = true;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
      if (name == "content-length") length = std::stoul(value);
      if (name == "connection" && value == "close") keep = false;
      if (name == "location") r.location = value;
      const std::string prefix = std::string(host::kSessionCookieName) + "=";
      if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
        r.cookie = value.substr(prefix.size(), value.find(';') - prefix.size());
      const std::string trusted = std::string(kTrustedBrowserCookieName) + "=";
      if (name == "set-cookie" && value.rfind(trusted, 0) == 0)
        r.trusted = value.substr(trusted.size(), value.find(';') - trusted.size());
    }
    while (pending_.size() < length)
      if (!Fill(deadline)) return false;
    r.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return true;
  }

  bool Fill(Clock::time_point deadline) {
    pollfd p{fd_, POLLIN, 0};
    const int left = static_cast<int>(Ms(deadline - Clock::now()));
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd() const { return fd_; }

  // A trusted-browser cookie sent with every request, as the browser that earned it does.
  std::string trusted_cookie;

 private:
  uint16_t port_;
  std::string source_;
  int fd_ = -1;
  std::string pending_;
};

// ---- What a visitor does ----

std::string FormBody(const std::string& user, const std::string& password,
                     const std::string& code) {
  return "a=" + user + "&b=" + password + "&coder=" + code;
}

// Loads the sign-in form and its code image; returns the session and the code the image shows.
std::pair<std::string, std::string> LoadSignInForm(Connection& c) {
  c.Get("/Manage/index.asp");
  const std::string session = c.Get("/Manage/CODE.ASP").cookie;
  const std::string state = c.Get("/bench/state.asp", session).body;
  const size_t at = state.find("code=");
  return {session, at == std::string::npos ? "" : state.substr(at + 5, 4)};
}

// Signs in through the form; returns the signed-in session, empty when refused.
std::string SignIn(Connection& c, const std::string& password,
                   std::chrono::milliseconds typing = 0ms) {
  const auto [session, code] = LoadSignInForm(c);
  std::this_thread::sleep_for(typing);
  const Reply r =
      c.Post("/Manage/index.asp?action=check", session, FormBody("admin", password, code));
  if (r.status != 302 || r.location != "?action=Frame") return {};
  return r.cookie.empty() ? session : r.cookie;
}

// `count` sessions that come back once: a page view, then the same cookie again; `threads` at once.
// Returns how many of them the server handed a cookie for.
int ReturningSessions(uint16_t port, int count, int threads, const std::string& target,
                      const std::string& source = "127.0.0.1") {
  std::atomic<int> next{0}, made{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      Connection c(port, source);
      while (next++ < count) {
        const std::string id = c.Get(target).cookie;
        if (id.empty()) continue;
        ++made;
        c.Get(target, id);
      }
    });
  for (auto& t : pool)
    t.join();
  return made;
}

// ---- The parts ----

struct Install {
  fs::path folder, settings;
  std::string password;
};

void Sessions(const Install& in) {
  std::printf("sessions: store of 200, flooded; visitors two a second, three of them sign in\n");
  for (const bool flood_goes_on : {false, true}) {
    ServerProcess server(in.settings, Tweaks{200});
    const int flood_made = ReturningSessions(server.port(), 400, 4, "/Manage/CODE.ASP");
    std::atomic<bool> flooding{flood_goes_on};
    std::atomic<int> flood_sessions{0};
    std::thread flood([&] {
      // Sessions holding a code, from an address of their own, as fast as one client can.
      Connection c(server.port(), "127.0.0.2");
      while (flooding) {
        c.Get("/Manage/CODE.ASP", c.Get("/Manage/CODE.ASP").cookie);
        ++flood_sessions;
      }
    });
    const auto start = Clock::now();
    std::atomic<int> signed_in{0};
    std::vector<std::thread> visitors;
    for (int v = 0; v < 10; ++v) {
      std::this_thread::sleep_until(start + v * 500ms);
      visitors.emplace_back([&, v] {
        Connection c(server.port());
        if (v % 3 != 0 || v == 9) {
          LoadSignInForm(c);  // looks, never posts
          return;
        }
        const std::string session = SignIn(c, in.password, 3s);
        if (!session.empty() && c.Get("/Manage/index.asp?action=Frame", session).status == 200)
          ++signed_in;
      });
    }
    for (auto& t : visitors)
      t.join();
    const double seconds = Ms(Clock::now() - start) / 1000;
    flooding = false;
    flood.join();
    if (flood_goes_on)
      Target(signed_in == 3, std::to_string(signed_in) +
                                 " of 3 sign-ins worked while 127.0.0.2 made " +
                                 std::to_string(static_cast<int>(flood_sessions / seconds)) +
                                 " code-image sessions a second");
    else
      Target(signed_in == 3 && flood_made == 400,
             std::to_string(signed_in) + " of 3 sign-ins worked after " +
                 std::to_string(flood_made) + " returning sessions");
  }

  ServerProcess server(in.settings, Tweaks{200});
  Connection admin(server.port());
  const std::string session = SignIn(admin, in.password);
  const auto start = Clock::now();
  const int page_sessions = ReturningSessions(server.port(), 10100, 8, "/Post.asp");
  const int made = ReturningSessions(server.port(), 10100, 8, "/Manage/CODE.ASP");
  const double seconds = Ms(Clock::now() - start) / 1000;
  const Reply console = admin.Get("/Manage/main.asp?action=changgui", session);
  Target(page_sessions == 0, "10100 visitors of the posting page were handed " +
                                 std::to_string(page_sessions) + " sessions");
  char line[160];
  std::snprintf(line, sizeof line,
                "the administrator is still signed in after those and %d returning sessions "
                "in %.1f s (console answered %d)",
                made, seconds, console.status);
  Target(!session.empty() && made == 10100 && console.status == 200, line);
}

// `count` connections that each announce `announced` bytes and send all but the last KB, held
// open; returns what each got back (0: nothing yet).
struct HeldBodies {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<int> statuses;
};

HeldBodies HoldBodies(uint16_t port, int count, const std::vector<std::string>& targets,
                      const std::string& cookie) {
  HeldBodies held;
  held.statuses.assign(count, 0);
  std::vector<std::thread> senders;
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < count; ++i) {
    held.connections.push_back(std::make_unique<Connection>(port));
    senders.emplace_back([&, i] {
      Connection& c = *held.connections[i];
      if (!c.Open()) return;
      const std::string& target = targets[i % targets.size()];
      if (!c.SendAll(Connection::Head("POST", target, cookie, kEightMegabytes), 5s)) return;
      const auto deadline = Clock::now() + 8s;
      for (size_t sent = 0;
           sent + chunk.size() <= kEightMegabytes - 1024 && Clock::now() < deadline;
           sent += chunk.size())
        if (!c.SendAll(chunk, deadline - Clock::now())) break;
      // What the server said, if it said anything by now.
      Reply r;
      bool keep = false;
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && c.ReadReply(r, keep)) held.statuses[i] = r.status;
    });
  }
  for (auto& t : senders)
    t.join();
  return held;
}

std::string Tally(const std::vector<int>& statuses) {
  std::map<int, int> n;
  for (int s : statuses)
    ++n[s];
  std::string out;
  for (const auto& [status, count] : n)
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " x " +
           (status ? std::to_string(status) : std::string("no answer"));
  return out;
}

// The posting page's answer and time, once.
std::pair<int, double> PostingPage(uint16_t port) {
  Connection c(port);
  const auto t = Clock::now();
  const int status = c.Get("/Post.asp").status;
  return {status, Ms(Clock::now() - t)};
}

void Bodies(const Install& in) {
  std::printf("bodies: 100 connections, each announcing 8 MB and sending all but 1 KB\n");
  for (const bool signed_in : {false, true}) {
    ServerProcess server(in.settings, Tweaks{});
    std::string cookie;
    if (signed_in) {
      Connection admin(server.port());
      cookie = SignIn(admin, in.password);
    }
    const std::vector<std::string> targets =
        signed_in ? std::vector<std::string>{"/Manage/main.asp?action=savehuandeng"}
                  : std::vector<std::string>{"/Manage/main.asp", "/Post.asp",
                                             "/Manage/index.asp?action=check", "/images/none.gif"};
    const long before = server.rss_kb();
    HeldBodies held = HoldBodies(server.port(), 100, targets, cookie);
    const auto [status, ms] = PostingPage(server.port());
    const long peak = server.peak_rss_kb();
    const std::string who = signed_in ? "signed-in, to the console" : "no sign-in, any page";
    std::printf("  %s: %s\n", who.c_str(), Tally(held.statuses).c_str());
    Target(peak < 512 * 1024, who + ": resident memory " + std::to_string(before / 1024) +
                                  " MB before, peak " + std::to_string(peak / 1024) + " MB");
    Target(status == 200, who + ": the posting page answered " + std::to_string(status) + " in " +
                              std::to_string(ms).substr(0, 5) + " ms");
  }

  // Under an address-space limit: room for a few bodies only, whatever the budget allows.
  std::printf(
      "bodies: 16 uploads of 8 MB at once, twice, under an address-space limit of what the\n"
      "        server uses plus 48 MB (and a body budget of 1 GB, so the limit decides)\n");
  ServerProcess server(in.settings, Tweaks{10000, 1024, true});
  Connection admin(server.port());
  const std::string cookie = SignIn(admin, in.password);
  // Once signed in: the verification alone takes more than the margin.
  server.LimitAddressSpace(48u << 20);
  std::vector<int> statuses(32, 0);
  const std::string body(kEightMegabytes, 'u');
  for (int round = 0; round < 2; ++round) {
    // Each sends all but the last byte and waits for the others, so all 16 are held at once.
    std::atomic<int> waiting{0};
    std::vector<std::thread> uploads;
    for (int i = 0; i < 16; ++i)
      uploads.emplace_back([&, i] {
        Connection c(server.port());
        if (!c.Open()) return;
        const bool sent = c.SendAll(
            Connection::Head("POST", "/Manage/main.asp?action=none", cookie, body.size()) +
                body.substr(0, body.size() - 1),
            10s);
        ++waiting;
        const auto deadline = Clock::now() + 10s;
        while (waiting < 16 && Clock::now() < deadline)
          std::this_thread::sleep_for(1ms);
        if (sent) c.SendAll(body.substr(body.size() - 1), 1s);
        Reply r;
        bool keep = false;
        if (c.ReadReply(r, keep)) statuses[round * 16 + i] = r.status;
      });
    for (auto& t : uploads)
      t.join();
  }
  std::printf("  uploads: %s\n", Tally(statuses).c_str());
  const auto ok = std::count(statuses.begin(), statuses.end(), 200);
  const auto refused = std::count_if(statuses.begin(), statuses.end(),
                                     [](int s) { return s == 500 || s == 503 || s == 0; });
  const auto [status, ms] = PostingPage(server.port());
  Target(!cookie.empty() && ok > 0 && refused > 0 && ok + refused == 32,
         "uploads that found memory went through, the others failed alone");
  Target(server.alive() && status == 200,
         std::string("the process ") + (server.alive() ? "lives" : "ended") +
             " and the posting page answered " + std::to_string(status));
}

void Hashing(const Install& in) {
  std::printf("hashing: 400 sign-in attempts with codes read beforehand, 32 at a time\n");
  ServerProcess server(in.settings, Tweaks{});
  std::vector<std::pair<std::string, std::string>> attempts(400);
  {
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
      readers.emplace_back([&, t] {
        Connection c(server.port());
        for (size_t i = t; i < attempts.size(); i += 8)
          attempts[i] = LoadSignInForm(c);
      });
    for (auto& t : readers)
      t.join();
  }
  auto probe = [&](std::atomic<bool>& go_on, int at_least) {
    std::vector<double> ms;
    Connection c(server.port());
    while (go_on || static_cast<int>(ms.size()) < at_least) {
      const auto t = Clock::now();
      if (c.Get("/Post.asp").status != 200)
        ms.push_back(1e9);
      else
        ms.push_back(Ms(Clock::now() - t));
    }
    return ms;
  };
  std::atomic<bool> no{false};
  const std::vector<double> quiet = probe(no, 200);
  const long rss_before = server.peak_rss_kb();

  std::atomic<bool> burst{true};
  std::vector<double> during;
  std::thread prober([&] { during = probe(burst, 1); });
  std::atomic<size_t> next{0};
  std::vector<int> statuses(attempts.size(), 0);
  const auto start = Clock::now();
  std::vector<std::thread> attackers;
  for (int t = 0; t < 32; ++t)
    attackers.emplace_back([&] {
      Connection c(server.port());
      for (size_t i; (i = next++) < attempts.size();)
        statuses[i] = c.Post("/Manage/index.asp?action=check", attempts[i].first,
                             FormBody("admin", "not the password", attempts[i].second))
                          .status;
    });
  for (auto& t : attackers)
    t.join();
  const double seconds = Ms(Clock::now() - start) / 1000;
  burst = false;
  prober.join();

  const std::string state = Connection(server.port()).Get("/bench/state.asp").body;
  const int peak = std::atoi(state.c_str() + state.find("peak=") + 5);
  std::printf("  attempts answered in %.1f s: %s\n", seconds, Tally(statuses).c_str());
  std::printf("  peak resident memory %ld MB before the burst, %ld MB after\n", rss_before / 1024,
              server.peak_rss_kb() / 1024);
  Target(peak <= 2, "at most " + std::to_string(peak) + " verifications ran at once");
  Target(std::count(statuses.begin(), statuses.end(), 503) > 0,
         "attempts beyond the queue got 503");
  char line[160];
  std::snprintf(
      line, sizeof line,
      "/Post.asp p50 %.2f ms, p99 %.2f ms during the burst (%zu requests; %.2f ms before)",
      Percentile(during, 0.5), Percentile(during, 0.99), during.size(), Percentile(quiet, 0.5));
  Target(Percentile(during, 0.5) < 10, line);
}

// ---- Many clients at once (each flooder's sockets bound to an address of its own) ----

// "127.0.0.N" for the n-th flooder, from 127.0.0.2 on.
std::string FloodAddress(int n) {
  return "127.0.0." + std::to_string(2 + n);
}

// Threads that each run `step` on a connection from an address of their own until stopped.
class Flood {
 public:
  Flood(uint16_t port, int addresses, std::function<void(Connection&)> step) {
    for (int a = 0; a < addresses; ++a)
      threads_.emplace_back([this, port, a, step] {
        Connection c(port, FloodAddress(a));
        while (going_) {
          step(c);
          ++steps_;
        }
      });
  }
  ~Flood() { Stop(); }
  void Stop() {
    going_ = false;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  long steps() const { return steps_; }

 private:
  std::atomic<bool> going_{true};
  std::atomic<long> steps_{0};
  std::vector<std::thread> threads_;
};

// The posting page's times, fetched one after the other from 127.0.2.1 until stopped.
class Prober {
 public:
  explicit Prober(uint16_t port)
      : thread_([this, port] {
          Connection c(port, "127.0.2.1");
          while (going_) {
            const auto t = Clock::now();
            const bool ok = c.Get("/Post.asp").status == 200;
            ms_.push_back(ok ? Ms(Clock::now() - t) : 1e9);
          }
        }) {}
  std::vector<double> Stop() {
    going_ = false;
    thread_.join();
    return ms_;
  }

 private:
  std::atomic<bool> going_{true};
  std::vector<double> ms_;
  std::thread thread_;
};

void Clients(const Install& in) {
  std::printf(
      "clients: 100 addresses load the code image at full speed without a cookie; a person on\n"
      "         127.0.1.1 loads the form, types 4 s and signs in, 5 times\n");
  for (const size_t max_sessions : {size_t{200}, size_t{10000}}) {
    ServerProcess server(in.settings, Tweaks{max_sessions});
    Flood flood(server.port(), 100, [](Connection& c) { c.Get("/Manage/CODE.ASP"); });
    std::this_thread::sleep_for(3s);  // the store is full by then
    const long before = flood.steps();
    const auto start = Clock::now();
    int signed_in = 0;
    for (int i = 0; i < 5; ++i) {
      Connection person(server.port(), "127.0.1.1");
      const std::string session = SignIn(person, in.password, 4s);
      if (!session.empty() && person.Get("/Manage/index.asp?action=Frame", session).status == 200)
        ++signed_in;
    }
    const double seconds = Ms(Clock::now() - start) / 1000;
    const long rate = static_cast<long>((flood.steps() - before) / seconds);
    flood.Stop();
    char line[160];
    std::snprintf(line, sizeof line,
                  "max_sessions %zu: %d of 5 sign-ins while the flood loaded %ld code images a "
                  "second",
                  max_sessions, signed_in, rate);
    Target(signed_in == 5, line);
  }
}

// One sign-in as a browser does it: the form, its code image, the post; retried after a busy
// answer until `limit` passes. Returns whether it signed in, and how long it took.
std::pair<bool, double> SignInWithin(Connection& browser, const std::string& password,
                                     Clock::duration limit, int& busy,
                                     std::string* trusted = nullptr) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    const auto [session, code] = LoadSignInForm(browser);
    const Reply r =
        browser.Post("/Manage/index.asp?action=check", session, FormBody("admin", password, code));
    if (r.status == 302 && r.location == "?action=Frame") {
      if (trusted) *trusted = r.trusted;
      return {true, Ms(Clock::now() - start)};
    }
    if (r.status != 503) break;
    ++busy;
  }
  return {false, Ms(Clock::now() - start)};
}

void Guesses(const Install& in) {
  std::printf(
      "guesses: addresses flood wrong passwords, each attempt with a freshly read code, while a\n"
      "         browser on 127.0.1.1 signs in 5 times (retrying a busy answer)\n");
  struct Round {
    int addresses;
    bool trusted;
    Clock::duration limit;
  };
  for (const Round round : {Round{24, false, 5s}, Round{48, true, 2s}}) {
    ServerProcess server(in.settings, Tweaks{});
    Connection browser(server.port(), "127.0.1.1");
    if (round.trusted) {
      int busy = 0;
      SignInWithin(browser, in.password, 5s, busy, &browser.trusted_cookie);
      if (browser.trusted_cookie.empty()) Target(false, "the first sign-in earned no cookie");
    }
    std::atomic<long> guesses{0}, refused_busy{0};
    Prober prober(server.port());
    Flood flood(server.port(), round.addresses, [&](Connection& c) {
      const auto [session, code] = LoadSignInForm(c);
      const int status =
          c.Post("/Manage/index.asp?action=check", session, FormBody("admin", "not it", code))
              .status;
      ++guesses;
      if (status == 503) ++refused_busy;
    });
    std::this_thread::sleep_for(1s);
    std::vector<double> took;
    int signed_in = 0, busy = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
      const auto [ok, ms] = SignInWithin(browser, in.password, round.limit, busy);
      signed_in += ok;
      took.push_back(ms);
    }
    const double seconds = Ms(Clock::now() - start) / 1000;
    flood.Stop();
    const std::vector<double> posting = prober.Stop();
    const std::string who = round.trusted ? "with the cookie" : "without the cookie";
    char line[240];
    std::snprintf(line, sizeof line,
                  "%d addresses, a browser %s: %d of 5 signed in, %.0f/%.0f/%.0f ms "
                  "(min/median/max; %d busy answers on the way)",
                  round.addresses, who.c_str(), signed_in, Percentile(took, 0),
                  Percentile(took, 0.5), Percentile(took, 1), busy);
    Target(signed_in == 5 && Percentile(took, 1) < Ms(round.limit), line);
    std::snprintf(line, sizeof line,
                  "  the flood: %ld guesses in %.1f s, %ld of them refused busy; /Post.asp p50 "
                  "%.2f ms, p99 %.2f ms (%zu requests)",
                  guesses.load(), seconds + 1, refused_busy.load(), Percentile(posting, 0.5),
                  Percentile(posting, 0.99), posting.size());
    std::printf("%s\n", line);
  }
}

// ---- Bounded reads and the bound of connections ----

// A plain loopback socket from `source`, non-blocking; -1 when it cannot be opened.
int OpenRaw(uint16_t port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The posting page fetched again and again until `done`: answers and the slowest.
struct Watch {
  std::atomic<bool> done{false};
  int asked = 0, answered = 0;
  double slowest_ms = 0;
  std::thread thread;
  explicit Watch(uint16_t port) {
    thread = std::thread([this, port] {
      while (!done) {
        const auto [status, ms] = PostingPage(port);
        ++asked;
        answered += status == 200;
        slowest_ms = std::max(slowest_ms, ms);
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  void Stop() {
    done = true;
    thread.join();
  }
};

void ChunkExtensions(const Install& in) {
  std::printf("chunks: ten connections, each sending 150 MB of one chunk's extension\n");
  ServerProcess server(in.settings, Tweaks{});
  PostingPage(server.port());  // the idle figure after one page view
  std::this_thread::sleep_for(200ms);
  const long idle_kb = server.rss_kb();
  constexpr size_t kTotal = 150 * kEightMegabytes / 8;  // 150 MB
  constexpr size_t kBound = 4 * 1024;                   // the host's size-line bound
  std::atomic<bool> done{false};
  long most_kb = idle_kb;
  std::thread sampler([&] {
    while (!done) {
      most_kb = std::max(most_kb, server.rss_kb());
      std::this_thread::sleep_for(10ms);
    }
  });
  Watch watch(server.port());
  struct Result {
    int status = 0;
    double ms_past_bound = -1;
    size_t sent = 0;
  };
  std::vector<Result> results(10);
  std::vector<std::thread> attackers;
  for (size_t i = 0; i < results.size(); ++i)
    attackers.emplace_back([&, i] {
      Result& r = results[i];
      const std::string source = "127.0.3." + std::to_string(i + 1);
      const int fd = OpenRaw(server.port(), source.c_str());
      if (fd < 0) return;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      std::string data =
          "POST /Post.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
          "Content-Type: application/x-www-form-urlencoded\r\n\r\n5;";
      const size_t head = data.size();
      const std::string filler(65536, 'x');
      std::optional<Clock::time_point> past_bound;
      std::string reply;
      bool read_closed = false;
      const auto deadline = Clock::now() + 30s;
      while (r.sent < kTotal + head && Clock::now() < deadline) {
        pollfd q{fd, static_cast<short>(read_closed ? POLLOUT : POLLIN | POLLOUT), 0};
        if (::poll(&q, 1, 100) <= 0) continue;
        if ((q.revents & POLLIN) && !read_closed) {
          char buf[4096];
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          // The server has answered and half-closed: the attacker sends on regardless.
          read_closed = n <= 0;
          reply.append(buf, static_cast<size_t>(n));
          if (r.status == 0 && reply.size() >= 12) {
            r.status = std::atoi(reply.c_str() + 9);
            if (past_bound) r.ms_past_bound = Ms(Clock::now() - *past_bound);
          }
        }
        if (q.revents & POLLERR) break;
        if (q.revents & POLLOUT) {
          const std::string_view chunk = data.empty() ? std::string_view(filler) : data;
          const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && errno != EAGAIN && errno != EINTR) break;
          if (n > 0) {
            r.sent += static_cast<size_t>(n);
            if (!data.empty()) data.erase(0, static_cast<size_t>(n));
            if (!past_bound && r.sent > head + kBound) past_bound = Clock::now();
          }
        }
      }
      ::close(fd);
    });
  for (auto& t : attackers)
    t.join();
  watch.Stop();
  done = true;
  sampler.join();
  int refused = 0;
  double slowest = 0;
  size_t most_sent = 0;
  for (const Result& r : results) {
    refused += r.status == 400 && r.ms_past_bound >= 0 && r.ms_past_bound < 1000;
    slowest = std::max(slowest, r.ms_past_bound);
    most_sent = std::max(most_sent, r.sent);
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "%d of 10 refused with 400 within 1 s of passing the bound (slowest %.1f ms; up to "
                "%.1f MB sent before the server closed)",
                refused, slowest, static_cast<double>(most_sent) / (1 << 20));
  Target(refused == 10, line);
  std::snprintf(line, sizeof line, "resident memory %.1f MB idle, at most %.1f MB above it",
                idle_kb / 1024.0, (most_kb - idle_kb) / 1024.0);
  Target(most_kb - idle_kb < 100 * 1024, line);
  std::snprintf(line, sizeof line,
                "the posting page answered %d of %d times meanwhile (slowest %.1f ms)",
                watch.answered, watch.asked, watch.slowest_ms);
  Target(watch.asked > 0 && watch.answered == watch.asked, line);
  Target(server.alive(), "the server is still running");
}

void ConnectionFlood(const Install& in) {
  std::printf(
      "connections: max_connections 2000, 3,000 idle or slowly-sending connections from 50 "
      "addresses\n");
  Tweaks t;
  t.max_connections = 2000;
  ServerProcess server(in.settings, t);
  const uint16_t port = server.port();
  constexpr int kConnections = 3000, kAddresses = 50;
  struct Attacker {
    int fd = -1;
    bool slow = false;
    std::string source;
  };
  std::vector<Attacker> attackers(kConnections);
  const std::string idle_request = "GET /Post.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto open = [&](Attacker& a) {
    a.fd = OpenRaw(port, a.source.c_str());
    if (a.fd < 0) return;
    pollfd p{a.fd, POLLOUT, 0};
    ::poll(&p, 1, 1000);
    // An idle one asks once and never reads the answer; a slow one starts a header it never ends.
    const std::string first = a.slow ? "GET /Post.asp HTTP/1.1\r\nX-Slow: " : idle_request;
    if (::send(a.fd, first.data(), first.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      ::close(a.fd);
      a.fd = -1;
    }
  };
  for (int i = 0; i < kConnections; ++i) {
    attackers[i].slow = i % 2 == 1;
    attackers[i].source = "127.0.4." + std::to_string(1 + i % kAddresses);
  }
  std::atomic<bool> done{false};
  std::atomic<long> reopened{0};
  std::atomic<bool> ready{false};
  std::thread flood([&] {
    for (Attacker& a : attackers)
      open(a);
    ready = true;
    std::vector<pollfd> polls(attackers.size());
    while (!done) {
      for (size_t i = 0; i < attackers.size(); ++i)
        polls[i] = {attackers[i].fd, POLLIN, 0};
      ::poll(polls.data(), polls.size(), 200);
      for (size_t i = 0; i < attackers.size(); ++i) {
        Attacker& a = attackers[i];
        bool closed = a.fd < 0;
        if (!closed && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buf[65536];
          const ssize_t n = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN);
        }
        if (!closed && a.slow)  // one more byte of the header that never ends
          closed = ::send(a.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
        if (closed) {
          if (a.fd >= 0) ::close(a.fd);
          open(a);
          ++reopened;
        }
      }
    }
    for (Attacker& a : attackers)
      if (a.fd >= 0) ::close(a.fd);
  });
  while (!ready)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1s);
  std::vector<double> times;
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    Connection c(port, "127.0.5.1");
    const auto start = Clock::now();
    const int status = c.Get("/Post.asp").status;
    const double ms = Ms(Clock::now() - start);
    answered += status == 200 && ms < 1000;
    times.push_back(ms);
    std::this_thread::sleep_for(100ms);
  }
  const long reopened_during = reopened;
  done = true;
  flood.join();
  char line[200];
  std::snprintf(line, sizeof line,
                "a new client got the posting page %d of 20 times within 1 s (min %.1f, median "
                "%.1f, max %.1f ms; %ld attack connections closed and opened again meanwhile)",
                answered, *std::min_element(times.begin(), times.end()), Percentile(times, 0.5),
                *std::max_element(times.begin(), times.end()), reopened_during);
  Target(answered == 20, line);
  Target(server.alive(), "the server is still running");
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  using namespace kestro::bench;
  if (argc == 7 && std::string(argv[1]) == "--serve") return Serve(argv);
  RaiseDescriptorLimit();
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty())
    parts = {"sessions", "bodies", "hashing", "clients", "guesses", "chunks", "connections"};
  char pattern[] = "/tmp/kestro-abuse-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  Install in{pattern, fs::path(pattern) / "kestro.conf", {}};
  std::ostringstream init_log;
  try {
    in.password = kestro::cli::Init(in.settings, kestro::cli::ShareFolder(), init_log).password;
    // The first connections to a new database switch it to WAL; when several first requests do
    // that at once, one of them can fail (a fault of the start, not measured here), so it is done
    // once before any server runs.
    sqlite3* db = nullptr;
    const std::string file = kestro::cli::Resolved(kestro::LoadSettings(in.settings)).db_name;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(file + ": cannot be opened");
    sqlite3_close(db);
    for (const std::string& part : parts) {
      if (part == "sessions")
        Sessions(in);
      else if (part == "bodies")
        Bodies(in);
      else if (part == "hashing")
        Hashing(in);
      else if (part == "clients")
        Clients(in);
      else if (part == "guesses")
        Guesses(in);
      else if (part == "chunks")
        ChunkExtensions(in);
      else if (part == "connections")
        ConnectionFlood(in);
      else
        throw std::runtime_error("unknown part `" + part + "`");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "abuse: %s\n", e.what());
    failed = true;
  }
  fs::remove_all(in.folder);
  return failed ? 1 : 0;
}
