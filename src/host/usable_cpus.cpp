// Usable processors from the affinity mask and the cgroup's CPU quota.
#include "host/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kestro::host {

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The quota of the v2 cgroup holding this process, or of the nearest ancestor that sets one.
std::optional<int> CgroupV2Cpus(const std::string& relative) {
  std::optional<int> least;
  for (std::string path = relative;;) {
    if (const auto cpus = CpusOfQuota(FirstLine("/sys/fs/cgroup" + path + "/cpu.max")))
      least = least ? std::min(*least, *cpus) : *cpus;
    if (path.empty() || path == "/") return least;
    path = path.substr(0, path.rfind('/'));
  }
}

std::optional<int> CgroupV1Cpus(const std::string& relative) {
  for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
    const std::string dir = mount + (relative == "/" ? std::string() : relative);
    const std::string quota = FirstLine(dir + "/cpu.cfs_quota_us");
    const std::string period = FirstLine(dir + "/cpu.cfs_period_us");
    if (quota.empty() || period.empty()) continue;
    if (quota.starts_with("-")) return std::nullopt;
    return CpusOfQuota(quota + " " + period);
  }
  return std::nullopt;
}

std::optional<int> CgroupCpus() {
  std::ifstream in("/proc/self/cgroup");
  std::optional<int> cpus;
  for (std::string line; std::getline(in, line);) {
    // "0::/path" for v2; "N:cpu,cpuacct:/path" for the v1 CPU controller.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    std::optional<int> found;
    if (line.starts_with("0::"))
      found = CgroupV2Cpus(path);
    else if (("," + controllers + ",").find(",cpu,") != std::string::npos)
      found = CgroupV1Cpus(path);
    if (found) cpus = cpus ? std::min(*cpus, *found) : *found;
  }
  return cpus;
}

}  // namespace

std::optional<int> CpusOfQuota(std::string_view cpu_max) {
  const size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = cpu_max.substr(0, blank);
  const std::string_view period_text = cpu_max.substr(blank + 1);
  if (quota_text == "max") return std::nullopt;
  long long quota = 0, period = 0;
  if (std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota).ec !=
          std::errc() ||
      std::from_chars(period_text.data(), period_text.data() + period_text.size(), period).ec !=
          std::errc() ||
      quota <= 0 || period <= 0)
    return std::nullopt;
  return static_cast<int>(std::max<long long>(1, (quota + period - 1) / period));
}

int UsableCpus() {
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(1, CPU_COUNT(&set));
  if (const std::optional<int> quota = CgroupCpus()) cpus = std::min(cpus, *quota);
  return std::max(1, cpus);
}

}  // namespace kestro::host
