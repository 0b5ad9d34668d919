// The processors this process may run on, from which the host picks its thread counts: the CPUs
// of its affinity mask, fewer when a cgroup quota (v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us) allows less than that many CPUs' worth of time. A container limited to two
// CPUs on a 64-CPU machine gets threads for two.
#pragma once

#include <optional>
#include <string_view>

namespace kestro::host {

// At least 1.
int UsableCpus();

// The CPUs' worth of a v2 "cpu.max" line ("QUOTA PERIOD", or "max PERIOD" for none), rounded up;
// nullopt when there is no limit or the line does not read.
std::optional<int> CpusOfQuota(std::string_view cpu_max);

}  // namespace kestro::host
