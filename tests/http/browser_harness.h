// Runs a real-browser check (tests/browser/<script>.js) against a server started in the test, and
// answers its questions over the line protocol of tests/browser/harness.js: "ASK <key> <session>"
// gets that session value from the server's own session store, so a check can learn the sign-in
// code the picture shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_site.h"

namespace kestro::testing {

inline std::filesystem::path SourceFolder() {
  if (const char* env = std::getenv("KESTRO_SOURCE_DIR")) return env;
  return KESTRO_SOURCE_DIR;
}

// The first executable of these names on PATH; empty when there is none.
inline std::string FindOnPath(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    for (const std::string& name : names) {
      const std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return {};
}

// Why the browser checks cannot run on this machine; empty when they can.
inline std::string BrowserSkipReason() {
  if (FindOnPath({"node"}).empty()) return "node is not installed";
  const char* chromium = std::getenv("KESTRO_CHROMIUM");
  if (chromium ? ::access(chromium, X_OK) != 0
               : FindOnPath({"chromium", "chromium-browser"}).empty())
    return "chromium is not installed (apt-get install chromium, or set KESTRO_CHROMIUM)";
  if (!std::filesystem::exists(SourceFolder() / "tests/browser/node_modules/playwright-core"))
    return "playwright-core is not installed (npm install in tests/browser)";
  return {};
}

struct BrowserRun {
  int exit_code = -1;  // -1 when the check was killed at the time limit
  std::string output;  // what the check printed, stdout and stderr together
};

inline BrowserRun RunBrowserCheck(HttpSite& web, const std::string& script,
                                  std::chrono::seconds limit = std::chrono::seconds(90)) {
  BrowserRun run;
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return run;
  const std::string node = FindOnPath({"node"});
  const std::string path = (SourceFolder() / "tests/browser" / script).string();
  const std::string base = web.base_url();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::dup2(from_child[1], 2);
    ::execl(node.c_str(), node.c_str(), path.c_str(), base.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string pending;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{from_child[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(from_child[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      std::istringstream words(line);
      std::string verb, key, id;
      words >> verb >> key >> id;
      if (verb != "ASK") continue;
      const std::optional<Variant> value = web.server->sessions().Get(id, key);
      std::string answer = value ? CStr(*value) : std::string();
      answer += '\n';
      const ssize_t written = ::write(to_child[1], answer.data(), answer.size());
      (void)written;
    }
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace kestro::testing
