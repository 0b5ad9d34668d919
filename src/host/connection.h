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
#include <list>
#include <memory>
#include <mutex>

#include "host/body_budget.h"
#include "host/host_options.h"
#include "host/site.h"

namespace kestro::host {

class Connection;

// The live connections, so that a stop can reach each of them.
class ConnectionRegistry {
 public:
  // Asks every connection to close: an idle one now, a busy one after its response, or each at
  // once when `force`.
  void ShutdownAll(bool force);
  // Waits at most `limit` for the last connection to end; false when some are still open.
  bool WaitEmpty(std::chrono::milliseconds limit);

 private:
  friend class Connection;
  std::mutex mu_;
  std::condition_variable changed_;
  std::list<std::weak_ptr<Connection>> live_;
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
};

// Serves a freshly accepted socket until it closes. Raises std::bad_alloc when there is no memory
// for one more connection (the socket is then closed).
void StartConnection(boost::asio::ip::tcp::socket socket, ConnectionHost& host);

}  // namespace kestro::host
