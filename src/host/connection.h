// One client connection of the HTTP host: reading, framing, the body's memory, writing and the
// time-outs, on the I/O context its socket belongs to. What it reads it hands to the site (the
// request seam); what the site answers it writes back.
#pragma once

// First: this Asio's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/access_log.h"
#include "host/body_budget.h"
#include "host/host_notices.h"
#include "host/host_options.h"
#include "host/site.h"

namespace kestro::host {

class Connection;

// The live connections, so that a stop can reach each of them, and their bound: when it is
// reached, a new connection makes room by closing the longest-idle kept-alive connection, else the
// oldest connection still sending its header of the client holding the most connections.
class ConnectionRegistry {
 public:
  // What a connection is doing, as the choice of one to close reads it.
  enum class Phase : uint8_t { header, idle, busy };

  explicit ConnectionRegistry(size_t max_connections) : max_(max_connections) {}

  // Asks every connection to close: an idle one now, a busy one after its response, or each at
  // once when `force`.
  void ShutdownAll(bool force);
  // Waits at most `limit` for the last connection to end; false when some are still open.
  bool WaitEmpty(std::chrono::milliseconds limit);
  // Open connections, less those closing to make room.
  size_t count();

 private:
  friend class Connection;
  struct Entry {
    Entry(std::weak_ptr<Connection> c, std::string k)
        : connection(std::move(c)), client(std::move(k)) {}
    std::weak_ptr<Connection> connection;
    const std::string client;  // the client key
    bool leaving = false;      // closed to make room, no longer counted
    // Written by the connection's thread, read under the registry's lock.
    std::atomic<Phase> phase{Phase::header};
    std::atomic<int64_t> since{0};  // steady clock, nanoseconds
  };
  using Entries = std::list<Entry>;
  // Admits a connection of `client`, making room when the bound is reached. False when no
  // connection may be closed for it (all are busy): it is then refused.
  // `victim` receives the connection to close for it, to be closed outside the lock (its last
  // hold may end it, and its end takes the lock).
  bool Add(const std::shared_ptr<Connection>& c, std::string client, Entries::iterator* at,
           std::shared_ptr<Connection>* victim);
  void Remove(Entries::iterator at);
  // Marks the connection to close for a new one as leaving and hands it to `victim`; false when
  // none may be closed.
  bool MakeRoom(std::shared_ptr<Connection>* victim);

  const size_t max_;
  std::mutex mu_;
  std::condition_variable changed_;
  Entries live_;
  size_t counted_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
};

// What a connection uses of the server it belongs to.
struct ConnectionHost {
  const Options& options;
  Site& site;
  BodyBudget& body_budget;
  boost::asio::thread_pool& public_workers;
  boost::asio::thread_pool& admin_workers;
  const std::atomic<bool>& stopping;
  ConnectionRegistry& registry;
  HostNotices& notices;
};

// Serves a freshly accepted socket until it closes, or closes it at once when the bound of
// connections is reached and none can make room. Raises std::bad_alloc when there is no memory for
// one more connection (the socket is then closed).
// `log` is the access-log block of the I/O thread the socket belongs to.
void StartConnection(boost::asio::ip::tcp::socket socket, ConnectionHost& host,
                     AccessLogBlock& log);

}  // namespace kestro::host
