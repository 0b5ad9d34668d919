// The connection string as FreeTDS reads it: a listener on the loopback address takes the login
// packet FreeTDS sends and decodes the login, password and database, so brace quoting is checked
// against the driver itself without a SQL Server. Skipped when the FreeTDS driver is not installed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/ado/ado.h"
#include "platform/text.h"

namespace kestro::ado {
namespace {

struct Login {
  std::string user, password, database;
};

// Accepts one connection and decodes its LOGIN7 packet (TDS 7.0 sends it first).
class LoginCatcher {
 public:
  LoginCatcher() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 1);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
  }
  ~LoginCatcher() {
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  int port() const { return port_; }
  // Ends a Catch() that waits for a login which will never come.
  void Stop() { (void)!write(stop_[1], "", 1); }

  std::optional<Login> Catch() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, 10000) < 1 || !(p[0].revents & POLLIN)) return std::nullopt;
    const int c = accept(fd_, nullptr, nullptr);
    std::string data;
    char buf[4096];
    while (data.size() < 8 || data.size() < Be16(data, 2)) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    close(c);
    if (data.size() < 8 + 72 || data[0] != 0x10) return std::nullopt;
    const std::string body = data.substr(8);
    auto field = [&](size_t at, bool scrambled) {
      const size_t off = Le16(body, at), len = Le16(body, at + 2);
      std::u16string s;
      for (size_t i = 0; i < len && off + 2 * i + 1 < body.size(); ++i) {
        unsigned char lo = static_cast<unsigned char>(body[off + 2 * i]);
        unsigned char hi = static_cast<unsigned char>(body[off + 2 * i + 1]);
        if (scrambled) {  // each byte XOR 0xA5, then its halves swapped
          lo = Unscramble(lo);
          hi = Unscramble(hi);
        }
        s += static_cast<char16_t>(lo | (hi << 8));
      }
      return ToUtf8(s);
    };
    return Login{field(40, false), field(44, true), field(68, false)};
  }

 private:
  static size_t Be16(const std::string& s, size_t i) {
    return (static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]);
  }
  static size_t Le16(const std::string& s, size_t i) {
    return static_cast<unsigned char>(s[i]) | (static_cast<unsigned char>(s[i + 1]) << 8);
  }
  static unsigned char Unscramble(unsigned char b) {
    b ^= 0xA5;
    return static_cast<unsigned char>((b >> 4) | (b << 4));
  }
  int fd_;
  int port_ = 0;
  int stop_[2];
};

TEST(FreeTdsConnectionStringTest, BracedValuesReachTheDriverWhole) {
  LoginCatcher catcher;
  ConnectionString parts{"FreeTDS", "127.0.0.1", "s;a", "p;w d", "my;db", {}};
  parts.other = {{"Port", std::to_string(catcher.port())}, {"TDS_Version", "7.0"}};
  auto login = std::async(std::launch::async, [&] { return catcher.Catch(); });
  ConnectionPool pool;
  Connection conn(pool);
  try {
    conn.Open(BuildConnectionString(parts));
    ADD_FAILURE() << "connected to a listener that speaks no TDS";
  } catch (const ScriptError& e) {
    const std::string text = e.what();
    if (text.find("[FreeTDS]") == std::string::npos) {  // the driver's own messages say so
      catcher.Stop();
      login.wait();
      GTEST_SKIP() << "the FreeTDS ODBC driver is not installed: " << text;
    }
    EXPECT_EQ(text.find("p;w d"), std::string::npos) << text;
  }
  const auto got = login.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->user, "s;a");
  EXPECT_EQ(got->password, "p;w d");
  EXPECT_EQ(got->database, "my;db");
}

}  // namespace
}  // namespace kestro::ado
