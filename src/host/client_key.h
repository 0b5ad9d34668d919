// The client a request comes from, as the host's bounded tables count it for fair shares
// (connections, sessions, sign-in attempts): an IPv4 address, or the /64 network of an IPv6
// address, since one IPv6 subscriber is commonly given a whole /64. An IPv4-mapped IPv6 address
// ("::ffff:192.0.2.1", as a dual-stack socket reports an IPv4 peer) counts as its IPv4 address.
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

// "192.0.2.1" for IPv4 (mapped or not), "2001:db8:1:2::/64" for IPv6; text that is not an address
// is its own key.
std::string ClientKey(std::string_view address);

}  // namespace kestro::host
