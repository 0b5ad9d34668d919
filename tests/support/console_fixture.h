// What every page test of the administrators' console starts from: a test site with a signed-in
// administrator's session, a helper that runs one console request, the frame every console
// response opens with, and small readers of a response's text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Manage/main/main.h"
#include "common/session_keys.h"
#include "support/test_site.h"

namespace kestro::testing {

// What every console request writes before its operation: the lead-in's and the prelude's line
// breaks and the style-sheet line.
inline const std::string kConsoleHead =
    "\r\n\r\n\r\n\r\n<link href=\"images/css.css\" rel=\"stylesheet\" type=\"text/css\">\r\n";

// The alert scripts alone, without the frame in front of them.
namespace script {
inline std::string AlertGo(const std::string& url, const std::string& message) {
  return "<script>alert('" + message + "');</script><script>window.location.href='" + url +
         "';</script>";
}
inline std::string AlertBack(const std::string& message) {
  return AlertGo("javascript:history.back(1)", message);
}
}  // namespace script

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The ids of a list's rows, in their order, read from the marks in front of each id.
inline std::vector<int> IdsAfter(const std::string& body, const std::string& mark) {
  std::vector<int> ids;
  for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1))
    ids.push_back(std::stoi(body.substr(at + mark.size())));
  return ids;
}

// A fresh site and an administrator's session; Run sends one request to the console page.
class ConsoleFixture : public ::testing::Test {
 protected:
  ConsoleFixture() { session.Set(kSignedInKey, Variant("admin")); }

  PageResult Run(const std::string& query, const std::optional<Fields>& form = std::nullopt) {
    return site.Run<main>(query, session, form);
  }

  TestSite site;
  asp::Session session;
};

}  // namespace kestro::testing
