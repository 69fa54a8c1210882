// The log line time: formatted once per second and thread, it must read as the full
// formatting does for every millisecond, across second, day and year boundaries.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/process/local_time.h"

namespace ql::platform {
namespace {

using namespace std::chrono;

std::string expected(system_clock::time_point t) {
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
    return format_local_time(floor<seconds>(t), "%Y-%m-%d %H:%M:%S") + frac;
}

TEST(LocalTime, LogLineTimeReadsAsTheFullFormattingAcrossBoundaries) {
    // 2026-12-31 23:59:59 UTC and the instants around it, in the order a log writes them, then
    // back in time as a clock set back would.
    const system_clock::time_point base{seconds{1798761599}};
    const milliseconds steps[] = {0ms, 1ms, 9ms, 10ms, 99ms, 100ms, 998ms, 999ms, 1000ms, 1001ms, 3600001ms, 5ms};
    for (const auto step : steps) {
        const auto t = base + step;
        SCOPED_TRACE(step.count());
        EXPECT_EQ(format_local_time_ms(t), expected(t));
    }
    EXPECT_EQ(format_local_time_ms(base + 999ms).substr(19), ".999");
}

}  // namespace
}  // namespace ql::platform
