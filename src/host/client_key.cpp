// Client keys from address text, through the C library's parser and printer.
#include "host/client_key.h"

#include <arpa/inet.h>

#include <cstring>

namespace kestro::host {

// Parsed addresses are printed back from their binary form, so different spellings of one address
// share a key.
std::string ClientKey(std::string_view address) {
  const std::string text(address);
  char out[INET6_ADDRSTRLEN + 4];
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return inet_ntop(AF_INET, &v4, out, sizeof out) ? std::string(out) : text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // Both sides are in network byte order, so the last four bytes copy over unswapped.
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return inet_ntop(AF_INET, &v4, out, sizeof out) ? std::string(out) : text;
  }
  // Clears the low 64 bits, so 2001:db8:1:2:3:4:5:6 prints as 2001:db8:1:2:: before the suffix.
  std::memset(v6.s6_addr + 8, 0, 8);
  if (!inet_ntop(AF_INET6, &v6, out, sizeof out)) return text;
  return std::string(out) + "/64";
}

}  // namespace kestro::host
