// A request in memory for tests of page procedures that need no database: the four request
// objects, host services over a temporary site folder and error log, and the object context that
// a page is created with. No connection is ever opened.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error_log.h"
#include "common/settings.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"

namespace kestro::testing {

class MemoryHost {
 public:
  explicit MemoryHost(asp::RequestData data = {}, std::string script_dir = "/Manage")
      : root_(MakeRoot()),
        log(root_ / "log"),
        services{settings, pool, log, root_ / "site"},
        request(std::move(data)),
        server(services, std::move(script_dir)) {
    std::filesystem::create_directories(root_ / "site" / "Manage");
    std::filesystem::create_directories(root_ / "log");
    context.request = &request;
    context.response = &response;
    context.server = &server;
    context.session = &session;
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
  std::vector<std::string> LogLines() const {
    std::ifstream in(log.path(), std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t gap = line.find("    ");
      out.push_back(gap == std::string::npos ? line : line.substr(gap + 4));
    }
    return out;
  }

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
  asp::Request request;
  asp::Response response;
  asp::Server server;
  asp::Session session;
  asp::ObjectContext context;
};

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

}  // namespace kestro::testing
