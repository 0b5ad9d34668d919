// What a fuzz target needs to run page code on one request: host services that live for the
// whole run (settings, an unused connection pool, an error log that goes to /dev/null) and the
// request objects and page context of one input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/error_log.h"
#include "common/page_context.h"
#include "common/settings.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"

namespace kestro::fuzzing {

class Services {
 public:
  Services() : root_(MakeRoot()), log_(root_), services_{pool_, root_ / "site"} {
    std::filesystem::create_directories(root_ / "site" / "Manage");
    // Millions of inputs may each log a line; the lines go nowhere.
    std::filesystem::create_symlink("/dev/null", log_.path());
  }
  asp::HostServices& services() { return services_; }
  const Settings& settings() const { return settings_; }
  ErrorLog& log() { return log_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
  }
  std::filesystem::path root_;
  Settings settings_;
  ado::ConnectionPool pool_;
  ErrorLog log_;
  asp::HostServices services_;
};

// The request objects and the page context of one input.
struct Request {
  Request(Services& services, asp::RequestData data)
      : scope(services.services(), "/Manage", std::move(data), session),
        context{scope.context, services.settings(), services.log()} {}
  asp::Session session;
  asp::RequestScope scope;
  PageContext context;
};

}  // namespace kestro::fuzzing
