// Cost of one streaming-flow update on a long open unit: a remote partial of 50,000 bytes
// of mixed Chinese and English that grows by 20 bytes each time, against one plain
// std::string::find over the same text. Every update scans the open text a few times, so
// the ratio stays a small constant when the scans are linear.
#include <chrono>
#include <string>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "runtime/events.h"
#include "transcription/streaming_flow.h"

using Clock = std::chrono::steady_clock;

int main() {
    // No sentence end anywhere; as a remote partial nothing is stable, so nothing is cut.
    const std::string piece = "会议 the budget 讨论";  // 24 bytes
    std::string text;
    while (text.size() < 50000) text += piece;
    const std::string growth = "next 步骤 plan 项";  // 20 bytes

    ql::runtime::EventBus bus;
    ql::dispatch::AppHandle app(bus);
    ql::transcription::StreamingFlow flow;

    constexpr int UPDATES = 400;
    std::size_t sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < UPDATES; ++i) {
        text += growth;
        flow.on_result(app, text, false, false);
        sink += flow.active_text().size();
    }
    const double per_update_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / UPDATES;

    const auto t1 = Clock::now();
    for (int i = 0; i < UPDATES; ++i) {
        text[text.size() - 1 - (i % 3)] ^= 0;  // keeps the search from being hoisted
        sink += text.find("\x01", static_cast<std::size_t>(i % 7));
    }
    const double find_us = std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / UPDATES;
    if (sink == 0) return 1;
    ql::bench::print_bench("flow.on_result_50k", per_update_us, "us", find_us, "<=500");
    return 0;
}
