// The in-memory host for page tests: a temporary site with a real SQLite database made from the
// schema, a site folder and a log folder; pages run on a request built in memory.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <type_traits>

#include "common/admin_page.h"
#include "common/error_log.h"
#include "common/page.h"
#include "common/settings.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"
#include "support/checks.h"

namespace kestro::testing {

// What a page sent back.
struct PageResult {
  std::string body;                     // UTF-8, as the page wrote it
  std::optional<std::string> redirect;  // the target of a redirect
  std::string log;                      // lines the request added to the error log
  int status = 200;                     // the HTTP status the page chose
  std::vector<std::pair<std::string, std::string>> headers = {};  // the fields the page added
};

// A form field or query value, given in UTF-8 and sent as CP936, percent-encoded.
using Fields = std::vector<std::pair<std::string, std::string>>;
std::string EncodeFields(const Fields& fields);

// The whole of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// The source tree the tests were built from (its schema, default site and README).
std::filesystem::path SourceDir();

class TestSite {
 public:
  TestSite();
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  // Runs statements directly on the site's database (fixtures and checks).
  void Exec(const std::string& sql, const ado::Params& params = {});
  // The first field of the first row of a query, or Empty when there is no row.
  Variant Scalar(const std::string& sql, const ado::Params& params = {});

  // Runs one request of page class P. `query` is the raw query string; `form` is posted as
  // application/x-www-form-urlencoded when given.
  template <class P>
  PageResult Run(const std::string& query, asp::Session& session,
                 const std::optional<Fields>& form = std::nullopt);
  template <class P>
  PageResult RunRequest(asp::RequestData data, asp::Session& session);

  std::string LogText() const;
  std::filesystem::path root() const { return root_; }
  Settings settings;
  std::unique_ptr<ado::ConnectionPool> pool;
  std::unique_ptr<ErrorLog> log;
  std::unique_ptr<asp::HostServices> services;
  // The bound the pages' password verifications run under; none by default.
  PasswordChecks* password_checks = nullptr;
  // What the pages' context carries beside the settings and the log; none unless a test sets it.
  FaultNotices* notices = nullptr;
  AdminPasswordHash* admin_password = nullptr;
  const TrustedBrowsers* trusted_browsers = nullptr;
  // The client key the pages see for each request.
  std::string client = "192.0.2.1";

  // The page object of the last run stays alive until the next one, so tests can look at its page
  // variables; it is released (tear-down run) before the next request.
  std::unique_ptr<Page> last_page;

 private:
  PageResult Finish(const asp::Response& response, size_t log_size_before);
  // Opens `conn` on the site's database.
  void OpenDatabase(ado::Connection& conn) const;

  std::filesystem::path root_;
  // The request objects of the last run live as long as its page object.
  std::unique_ptr<asp::RequestScope> scope_;
};

// The administrator of the test site: the settings made by TestSite carry this user name and an
// argon2id hash of this password, hashed at the lowest cost libsodium allows, so that making a
// site stays quick.
inline constexpr const char* kTestAdminUser = "admin";
inline constexpr const char* kTestAdminPassword = "Secret123";

template <class P>
PageResult TestSite::Run(const std::string& query, asp::Session& session,
                         const std::optional<Fields>& form) {
  asp::RequestData data;
  data.query = query;
  if (form) {
    data.method = "POST";
    data.content_type = "application/x-www-form-urlencoded";
    data.body = EncodeFields(*form);
  }
  return RunRequest<P>(std::move(data), session);
}

template <class P>
PageResult TestSite::RunRequest(asp::RequestData data, asp::Session& session) {
  last_page.reset();
  const size_t log_before = LogText().size();
  const char* script_dir = std::is_base_of_v<AdminPage, P> ? "/Manage" : "/";
  data.path = std::string(script_dir == std::string("/") ? "" : script_dir) + "/page.asp";
  scope_ = std::make_unique<asp::RequestScope>(*services, script_dir, std::move(data), session);
  auto page = std::make_unique<P>(PageContext{scope_->context, settings, *log, password_checks,
                                              notices, admin_password, trusted_browsers, client});
  page->AspClassInit();
  last_page = std::move(page);
  return Finish(scope_->response, log_before);
}

}  // namespace kestro::testing
