// The host's rules for a request header: its framing, and whether a request to an administration
// page is the console's own navigation.
#include "host/request_rules.h"

#include <gtest/gtest.h>

#include "platform/asp.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kestro::host {
namespace {

TEST(FramingFault, OnlyChunkedLastIsATransferCodingAndTheLengthIsNeverInDoubt) {
  using Fields = std::vector<std::string_view>;
  struct Case {
    Fields transfer_encoding, content_length;
    size_t hosts;
    unsigned fault;
  };
  const Case cases[] = {
      {{}, {}, 1, 0},
      {{}, {"5"}, 1, 0},
      {{}, {"5", "5"}, 1, 0},
      {{}, {"5, 5"}, 1, 0},
      {{"chunked"}, {}, 1, 0},
      {{"Chunked "}, {}, 1, 0},
      {{"chunked,"}, {}, 1, 0},  // an empty list element counts for nothing
      {{}, {}, 0, 0},            // HTTP/1.0 may come without Host; the host checks that itself
      {{}, {"5", "6"}, 1, 400},
      {{}, {"5, 6"}, 1, 400},
      {{}, {"-1"}, 1, 400},
      {{}, {"5x"}, 1, 400},
      {{}, {""}, 1, 400},
      {{"chunked"}, {"5"}, 1, 400},
      {{"gzip"}, {"5"}, 1, 400},
      {{}, {}, 2, 400},
      {{"gzip"}, {}, 1, 501},
      {{"identity"}, {}, 1, 501},
      {{""}, {}, 1, 501},
      {{"gzip, chunked"}, {}, 1, 501},
      {{"chunked, gzip"}, {}, 1, 501},
      {{"gzip", "chunked"}, {}, 1, 501},
      {{"chunked", "chunked"}, {}, 1, 501},
      {{"chunked;q=1"}, {}, 1, 501},
  };
  for (const Case& c : cases) {
    std::string what;
    for (std::string_view v : c.transfer_encoding)
      what += "TE[" + std::string(v) + "] ";
    for (std::string_view v : c.content_length)
      what += "CL[" + std::string(v) + "] ";
    SCOPED_TRACE(what + std::to_string(c.hosts) + " Host");
    EXPECT_EQ(FramingFault(c.transfer_encoding, c.content_length, c.hosts), c.fault);
  }
}

// The host tells the sign-in form from the page's other operations without parsing the query as
// the page does; both must read `action` alike, however it is spelt or escaped.
TEST(SignInForm, TheHostReadsTheActionAsThePageDoes) {
  const std::initializer_list<std::pair<std::string_view, bool>> cases = {
      {"", true},
      {"action=login", true},
      {"action=", true},
      {"action", true},
      {"&&action=login&", true},
      {"ACTION=login&x=1", true},
      {"%61ction=login", true},
      {"act%69on=%6Cogin", true},
      {"a=1&b=check", true},
      {"actions=check", true},
      {"action=Login", false},
      {"action=check", false},
      {"action=login&action=login", false},
      {"action=&action=", false},
      {"action=login+", false},
      {"action=log%69n%00", false},
      {"action%00=check", true},
      {"%C1%F4action=check", true},
      {"action=%B5%C7", false},
      {"x=1&Action=main", false},
      {"action=%zz", false},
      {"action=login=", false},
  };
  for (const auto& [query, form] : cases) {
    SCOPED_TRACE(std::string(query));
    asp::ValueCollection parsed;
    parsed.Parse(query);
    const Variant action = parsed.Get("action");
    const bool as_page = action.IsEmpty() ||
                         (action.IsString() && (action.str().empty() || action.str() == "login"));
    EXPECT_EQ(as_page, form);
    EXPECT_EQ(IsSignInFormRequest("GET", query), form);
    EXPECT_EQ(IsSignInFormRequest("HEAD", query), form);
    EXPECT_FALSE(IsSignInFormRequest("POST", query));
  }
}

TEST(ConsoleNavigation, OnlyRequestsFromTheConsolesOwnPagesPass) {
  using H = std::optional<std::string_view>;
  const H none;
  struct Case {
    H site, dest, origin, referer;
    bool foreign;
  };
  const Case cases[] = {
      // A typed or bookmarked address, an old browser, the console's own pages and frames.
      {none, none, none, none, false},
      {"none", "document", none, none, false},
      {"same-origin", "iframe", "http://site.example", "http://site.example/Manage/main.asp",
       false},
      {"same-origin", "frame", none, "http://site.example/manage/index.asp?action=Frame", false},
      {"same-origin", "empty", none, "http://site.example/Manage/", false},
      {none, none, none, "https://site.example/Manage/main.asp#top", false},
      {none, none, none, "http://SITE.example:80/Manage/main.asp", false},
      // Another site, or another site of the same domain.
      {"cross-site", none, none, none, true},
      {"same-site", "document", none, none, true},
      {"", none, none, none, true},
      {none, none, "http://other.example", none, true},
      {none, none, "null", none, true},
      // Embedded in a page, whatever the page.
      {"same-origin", "image", none, none, true},
      {none, "script", none, none, true},
      {none, "style", none, none, true},
      {none, "object", none, none, true},
      // Referred from anywhere but the console of this site.
      {"same-origin", "document", none, "http://site.example/bbs/show.asp?id=9", true},
      {none, none, none, "http://site.example/Manage", true},
      {none, none, none, "http://site.example/ManageX/a.asp", true},
      {none, none, none, "http://site.example/?/Manage/", true},
      {none, none, none, "http://site.example:8080/Manage/main.asp", true},
      {none, none, none, "http://other.example/Manage/main.asp", true},
      {none, none, none, "http://site.example.other.example/Manage/main.asp", true},
      {none, none, none, "http://user@site.example/Manage/main.asp", true},
      {none, none, none, "/Manage/main.asp", true},
      {none, none, none, "ftp://site.example/Manage/main.asp", true},
      {none, none, none, "about:blank", true},
      {none, none, none, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site.value_or("-")) + " " + std::string(c.dest.value_or("-")) + " " +
                 std::string(c.origin.value_or("-")) + " " + std::string(c.referer.value_or("-")));
    EXPECT_EQ(IsForeignToConsole({c.site, c.dest, c.origin, c.referer, "site.example"}), c.foreign);
  }
}

}  // namespace
}  // namespace kestro::host
