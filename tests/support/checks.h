// Small readers the tests share: the error number a step raised, whether a step stopped the page,
// a value's text for comparing, and the messages of error-log text.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace kestro::testing {

// Runs `f` and gives the number of the script error it raised; 0 when it raised none.
inline int ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ScriptError& e) {
    return e.number();
  }
  return 0;
}

// Runs `f` and tells whether it raised the page stop.
inline bool StopsPage(const std::function<void()>& f) {
  try {
    f();
  } catch (const PageStop&) {
    return true;
  }
  return false;
}

// A text value as it is; any other value as its type name in angle brackets ("<Empty>").
inline std::string Text(const Variant& v) {
  return v.IsString() ? v.str() : std::string("<").append(TypeName(v)).append(">");
}

// The messages of error-log text, without their time stamps and line ends.
inline std::vector<std::string> LogMessages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t gap = line.find("    ");
    out.push_back(gap == std::string::npos ? line : line.substr(gap + 4));
  }
  return out;
}

}  // namespace kestro::testing
