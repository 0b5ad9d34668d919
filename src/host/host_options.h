// The HTTP host's options that are not settings of the site: thread counts, time-outs, limits,
// where its lines go, and the test seams (the sessions' clock, extra routes).
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "host/routes.h"
#include "host/session_store.h"

namespace kestro::host {

struct Options {
  int io_threads = 0;  // threads that read and write connections; 0: chosen from the processors
  // How long a kept-alive connection waits for the next request.
  std::chrono::milliseconds idle_timeout{30000};
  // How long a request may take from its first byte to its last; a stalled one is closed.
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds write_timeout{60000};
  size_t header_limit = 16 * 1024;  // also the bound of a chunked body's trailer fields
  // A chunk's size line with its extensions; a longer one gets 400.
  size_t chunk_line_limit = 4 * 1024;
  size_t body_limit = 8 * 1024 * 1024;  // larger bodies get 413
  // The most any request may send that its page does not let send large bodies (a sign-in post
  // is a few hundred bytes); larger ones get 413 before they are read.
  size_t small_body_limit = 16 * 1024;
  int access_log_fd = 1;      // -1 turns the access log off
  int notice_fd = 2;          // where failure notices go; -1 turns them off
  SessionStore::Clock clock;  // the sessions' clock; the steady clock when empty
  // Routes tried before the site's own (tests add pages of their own here).
  std::vector<PageRoute> extra_routes;
};

}  // namespace kestro::host
