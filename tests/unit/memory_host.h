// A request in memory for tests of page procedures that need no database: host services over a
// temporary site folder and error log, the request objects of one request, and the page context
// that a page is created with. No connection is ever opened.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/admin_page.h"
#include "common/error_log.h"
#include "common/settings.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"
#include "support/checks.h"

namespace kestro::testing {

// Reads a whole file as bytes.
inline std::string FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class MemoryHost {
 public:
  explicit MemoryHost(asp::RequestData data = {}, std::string script_dir = "/Manage")
      : root_(MakeRoot()),
        log(root_ / "log"),
        services{pool, root_ / "site"},
        scope(services, std::move(script_dir), std::move(data), session),
        context{scope.context, settings, log} {
    std::filesystem::create_directories(root_ / "site" / "Manage");
    std::filesystem::create_directories(root_ / "log");
  }
  ~MemoryHost() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  std::filesystem::path site() const { return root_ / "site"; }
  std::filesystem::path root() const { return root_; }

  // The messages of the error log, without their time stamps and line ends.
  std::vector<std::string> LogLines() const { return LogMessages(FileBytes(log.path())); }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-unit-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
  }

  std::filesystem::path root_;

 public:
  Settings settings;
  ado::ConnectionPool pool;
  ErrorLog log;
  asp::HostServices services;
  asp::Session session;
  asp::RequestScope scope;
  PageContext context;
};

// A page with nothing of its own, for tests of what every administration page has (the function
// library, the site MD5): its entry does nothing.
class BarePage : public AdminPage {
 public:
  explicit BarePage(const PageContext& context) : AdminPage(context, "\\Manage\\bare.asp") {}
  void AspClassInit() override {}
};

}  // namespace kestro::testing
