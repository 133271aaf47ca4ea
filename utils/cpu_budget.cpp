// CPUs this process may use: the affinity mask and the cgroup CPU quota.
#include "utils/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace cpu_budget {

namespace {

// Strips spaces, tabs and line ends from both ends; the cgroup files end in a newline, so every
// number passes through here before parsing.
std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Whole-text signed integer: trailing text ("100000x"), overflow, "max" or an empty text all give
// nullopt rather than a partial value.
std::optional<int64_t> whole(std::string_view s) {
    s = trimmed(s);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Rounds up, so a started CPU counts: 150000 over 100000 gives (150000 + 99999) / 100000 = 2. A
// missing part, or a quota of -1 as v1 writes for no limit, gives 0.
size_t quota_over_period(std::optional<int64_t> quota, std::optional<int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return 0;
    return size_t((*quota + *period - 1) / *period);
}

// Empty text when the file cannot be opened; callers treat that the same as a missing limit.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders from a cgroup's own up to its hierarchy's root: "/a/b" gives
// base/a/b, base/a, base.
std::vector<std::string> cgroup_chain(const std::string& base, std::string_view path) {
    // Trailing slashes are dropped first, so "/a/b/" gives the same chain as "/a/b", and "/" gives
    // base alone.
    std::vector<std::string> dirs;
    std::string p(trimmed(path));
    while (!p.empty() && p.back() == '/') p.pop_back();
    for (;;) {
        dirs.push_back(base + p);
        if (p.empty()) break;
        const size_t slash = p.rfind('/');
        p.resize(slash == std::string::npos ? 0 : slash);
    }
    return dirs;
}

// 0 stands for no known limit, so it never wins over a real count.
size_t tighter(size_t a, size_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// Whole names between commas only: "cpuacct" or "cpuset" alone do not match.
bool lists_cpu(std::string_view controllers) {
    while (!controllers.empty()) {
        const size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "cpu") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// pid 0 means the calling thread. The set starts at 1024 CPUs and doubles up to 65536;
// sched_getaffinity answers EINVAL when the mask is smaller than the kernel's. errno is saved
// before CPU_FREE can change it. Any other error, or no size fitting, gives 0.
size_t affinity_cpus() {
    // Masks grow with the machine: retry with a bigger set until one fits.
    for (int n = 1024; n <= (1 << 16); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const int err = errno;
        const size_t count = rc == 0 ? size_t(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        if (rc == 0) return count;
        if (err != EINVAL) return 0;
    }
    return 0;
}

// The quota is the word before the first blank; a text with one word only has no period and gives
// 0, as does "max 100000".
size_t quota_cpus_v2(std::string_view cpu_max) {
    cpu_max = trimmed(cpu_max);
    const size_t blank = cpu_max.find_first_of(" \t");
    if (blank == std::string_view::npos) return 0;
    const std::string_view quota = cpu_max.substr(0, blank);
    if (quota == "max") return 0;
    return quota_over_period(whole(quota), whole(cpu_max.substr(blank + 1)));
}

size_t quota_cpus_v1(std::string_view quota_us, std::string_view period_us) {
    return quota_over_period(whole(quota_us), whole(period_us));
}

// Keeps the smallest limit found on any line and any ancestor; lines without two colons are
// skipped.
size_t cgroup_quota_cpus(const std::string& root, std::string_view self_cgroup) {
    size_t best = 0;
    // Lines are "id:controllers:path"; v2's has no controllers.
    while (!self_cgroup.empty()) {
        const size_t eol = self_cgroup.find('\n');
        const std::string_view line = self_cgroup.substr(0, eol);
        self_cgroup.remove_prefix(eol == std::string_view::npos ? self_cgroup.size() : eol + 1);
        const size_t c1 = line.find(':');
        const size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string_view path = line.substr(c2 + 1);
        // A v2 line ("0::/path"): cgroups without cpu.max read as "" and so do not tighten the
        // result.
        if (controllers.empty()) {
            for (const std::string& dir : cgroup_chain(root, path))
                best = tighter(best, quota_cpus_v2(read_file(dir + "/cpu.max")));
        } else if (lists_cpu(controllers)) {
            // The hierarchy is mounted under its controller list ("cpu,cpuacct"),
            // often with "cpu" as a link to it.
            for (const std::string& mount : {root + "/" + std::string(controllers), root + "/cpu"}) {
                // Only when the first mount has no quota file at all is the "cpu" mount tried.
                bool found = false;
                for (const std::string& dir : cgroup_chain(mount, path)) {
                    const std::string quota = read_file(dir + "/cpu.cfs_quota_us");
                    if (quota.empty()) continue;
                    found = true;
                    best = tighter(best, quota_cpus_v1(quota, read_file(dir + "/cpu.cfs_period_us")));
                }
                if (found) break;
            }
        }
    }
    return best;
}

size_t usable_cpus() {
    size_t n = affinity_cpus();
    if (n == 0) n = std::thread::hardware_concurrency();
    n = tighter(n, cgroup_quota_cpus("/sys/fs/cgroup", read_file("/proc/self/cgroup")));
    return std::max<size_t>(n, 1);
}

size_t cpus() {
    // A function-local static: counted on the first call only, so later quota or affinity changes
    // are not seen.
    static const size_t counted = usable_cpus();
    return counted;
}

}  // namespace cpu_budget
