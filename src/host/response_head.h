// A response's head (status line and fields) as the bytes that go on the wire, so a response can
// leave in one system call without the serializer's buffer machinery.
#pragma once

#include <string>

#include "host/http_types.h"

namespace kestro::host {

// "HTTP/1.1 200 OK\r\n", each field as "Name: value\r\n" in the order it was set, then "\r\n":
// byte for byte what Beast's serializer writes for the same header.
std::string WireHead(const http::response_header<>& head);

}  // namespace kestro::host
