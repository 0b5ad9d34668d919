// The access log: one line per request on its own descriptor (standard output by default): time,
// client, method, path with the query string as sent (at most 1,000 bytes of it; never a body or a
// cookie), status, body bytes and milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestro::host {

// The longest query string an access-log line shows.
inline constexpr size_t kLoggedQueryBytes = 1000;

// Writes one line with one write(), so lines of concurrent requests never mix. `fd` -1 writes
// nothing.
void WriteAccessLog(int fd, std::string_view remote, std::string_view method, std::string_view path,
                    unsigned status, uint64_t bytes, double ms);

}  // namespace kestro::host
