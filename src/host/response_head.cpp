// Formatting a response head for the wire.
#include "host/response_head.h"

namespace kestro::host {

// Writes the head alone; the body is for the caller to send after it.
std::string WireHead(const http::response_header<>& head) {
  const unsigned version = head.version();
  const unsigned code = head.result_int();
  beast::string_view reason = head.reason();
  if (reason.empty()) reason = http::obsolete_reason(static_cast<http::status>(code));

  // 13 bytes for "HTTP/1.1 200 ", then the reason, its line break and the final empty line. Each
  // field adds 4 for ": " and "\r\n". The sum must follow the appends below for the single
  // reservation to suffice.
  size_t size = 13 + reason.size() + 2 + 2;
  for (const auto& field : head)
    size += field.name_string().size() + 2 + field.value().size() + 2;
  std::string out;
  out.reserve(size);
  // Not a C string: there is no terminator, so `sizeof line` is exactly the 13 bytes sent. Version
  // 11 yields '1' and '1'; code 404 yields '4', '0', '4'.
  const char line[13] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         static_cast<char>('0' + version / 10),
                         '.',
                         static_cast<char>('0' + version % 10),
                         ' ',
                         static_cast<char>('0' + code / 100),
                         static_cast<char>('0' + code / 10 % 10),
                         static_cast<char>('0' + code % 10),
                         ' '};
  out.append(line, sizeof line);
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& field : head) {
    const beast::string_view name = field.name_string();
    const beast::string_view value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace kestro::host
