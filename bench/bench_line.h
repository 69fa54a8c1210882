#pragma once
// One figure of a benchmark, printed as one line so that runs can be collected and compared:
//   BENCH <name> value=<n> unit=<u> [ref=<n>] [ratio=<n>] [goal=<text>]
// ref is a plain reference measured in the same run; ratio = value / ref.

#include <cstdio>
#include <optional>
#include <string>

namespace ql::bench {

inline void print_bench(const std::string& name, double value, const std::string& unit,
                        std::optional<double> ref = std::nullopt, const std::string& goal = {}) {
    std::printf("BENCH %s value=%.6g unit=%s", name.c_str(), value, unit.c_str());
    if (ref) {
        std::printf(" ref=%.6g", *ref);
        if (*ref != 0) std::printf(" ratio=%.6g", value / *ref);
    }
    if (!goal.empty()) std::printf(" goal=%s", goal.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace ql::bench
