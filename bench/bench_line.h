#pragma once
// One figure of a benchmark, printed as one line so that runs can be collected and compared:
//   BENCH <name> value=<n> unit=<u> [ref=<n>] [ratio=<n>] [goal=<text>]
// ref is a plain reference measured in the same run; ratio = value / ref.

#include <cstdio>
#include <optional>
#include <string>

namespace ql::bench {

struct BenchLine {
    std::string name;
    double value = 0;
    std::string unit;
    std::optional<double> ref;
    std::string goal;  // empty = none
};

inline void print(const BenchLine& line) {
    std::printf("BENCH %s value=%.6g unit=%s", line.name.c_str(), line.value, line.unit.c_str());
    if (line.ref) {
        std::printf(" ref=%.6g", *line.ref);
        if (*line.ref != 0) std::printf(" ratio=%.6g", line.value / *line.ref);
    }
    if (!line.goal.empty()) std::printf(" goal=%s", line.goal.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace ql::bench
