#pragma once
// Processor time beside wall time. On a machine that other work loads, a benchmark's wall time
// also counts the time it waited for a core; its processor time does not, so the two together
// tell slow code from a busy machine.

#include <sys/resource.h>
#include <time.h>

#include <chrono>

namespace ql::bench {

// User + system time of every thread of this process so far, in s.
inline double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User + system time of the child processes that ended and were waited for (theirs included), in s.
inline double children_cpu_s() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct Spent {
    double wall_s = 0.0;
    double cpu_s = 0.0;  // this process's; children_cpu_s for work done by child processes
};

// Wall and processor time of one call of `work`; `children` counts the processor time of the
// child processes it ran instead of this process's.
template <typename Work>
Spent spent_on(Work&& work, bool children = false) {
    const auto cpu = children ? children_cpu_s : process_cpu_s;
    const double cpu0 = cpu();
    const auto wall0 = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(), cpu() - cpu0};
}

}  // namespace ql::bench
