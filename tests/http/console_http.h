// What the HTTP tests of the administrators' console share: a served test site, a client, the
// sign-in an administrator goes through (the code read from the server's session store, as the
// picture cannot be read), and the console's relative links made absolute.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/http_site.h"
#include "platform/text.h"

namespace kestro::testing {

// The console's links are relative to the page that wrote them.
inline std::string OnConsole(const std::string& relative) {
  return "/Manage/main.asp" + relative;
}

class ConsoleHttpTest : public ::testing::Test {
 protected:
  ConsoleHttpTest() : client(web.port()) {}

  // The page's text, decoded from CP936.
  std::string Page(const Reply& r) { return DecodeCp936(r.body); }

  void SignIn() {
    ASSERT_EQ(client.Get("/Manage/CODE.ASP").status, 200u);
    const std::optional<Variant> code = web.server->sessions().Get(client.session_id, kSignInCodeKey);
    ASSERT_TRUE(code);
    const Reply r = client.PostForm(
        "/Manage/index.asp?action=check",
        EncodeFields({{"a", kTestAdminUser}, {"b", kTestAdminPassword}, {"coder", CStr(*code)}}));
    ASSERT_EQ(r.status, 302u) << Page(r);
  }

  HttpSite web;
  Client client;
};

}  // namespace kestro::testing
