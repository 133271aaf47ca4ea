// How many CPUs this process may really use: the CPUs its affinity mask
// allows and the CPU quota of its cgroup, not the machine's core count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cpu_budget {

// CPUs in the calling thread's affinity mask; 0 when it cannot be read.
size_t affinity_cpus();

// CPUs a cgroup v2 "cpu.max" text allows ("150000 100000" is 2: a started
// CPU counts); 0 for "max", an unreadable text or no text.
size_t quota_cpus_v2(std::string_view cpu_max);
// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// (a quota of -1 is no limit).
size_t quota_cpus_v1(std::string_view quota_us, std::string_view period_us);

// The tightest CPU quota on the cgroups of `self_cgroup` (the text of
// /proc/self/cgroup) and their ancestors, with the cgroup file systems under
// `root` (normally /sys/fs/cgroup); 0 when none is set or none can be read.
size_t cgroup_quota_cpus(const std::string& root, std::string_view self_cgroup);

// Counted now: the affinity mask, bounded by the quota; at least 1.
size_t usable_cpus();
// usable_cpus() as it was the first time this was asked.
size_t cpus();

}  // namespace cpu_budget
