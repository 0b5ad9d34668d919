// multipart/form-data bodies as a browser sends them, for the tests of uploads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace kestro::testing {

// The boundary of the bodies, of the shape a browser makes.
inline const std::string kMultipartBoundary = "---------------------------7d81b5160640";

// One part. A text field's value and a file's name are given in UTF-8 and sent as CP936; a file's
// content goes as it is.
struct Part {
  std::string name;
  std::string value;                                    // the text, or the file's bytes
  std::optional<std::string> file_name = std::nullopt;  // set for a file part
  std::string type = "";                                // a file part's Content-Type; none if empty
};

// The part: the delimiter line, its headers, a blank line, its content and CR LF.
inline std::string PartText(const Part& p, std::string_view boundary = kMultipartBoundary) {
  std::string s = "--";
  s += boundary;
  s += "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
  if (p.file_name) s += "; filename=\"" + EncodeCp936(*p.file_name) + "\"";
  s += "\r\n";
  if (!p.type.empty()) s += "Content-Type: " + p.type + "\r\n";
  return s + "\r\n" + (p.file_name ? p.value : EncodeCp936(p.value)) + "\r\n";
}

// The parts, then the closing delimiter.
inline std::string MultipartBody(const std::vector<Part>& parts,
                                 std::string_view boundary = kMultipartBoundary) {
  std::string s;
  for (const Part& p : parts)
    s += PartText(p, boundary);
  s += "--";
  s += boundary;
  return s + "--\r\n";
}

}  // namespace kestro::testing
