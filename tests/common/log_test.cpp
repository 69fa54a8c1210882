/*
 * Checks how level names are read, which levels a filter lets through, and what a capture sees of
 * the formatted lines. The maximum level is shared state, so the capture case saves it and puts it
 * back.
 */
#include "common/log.h"

#include <gtest/gtest.h>

namespace ql::log {
namespace {

TEST(Log, LevelWordsAndFilters) {
    struct Case { const char* text; bool ok; LevelFilter filter; };
    // Names match as whole words in any letter case, so "warning" and a per-target form such as
    // "app=debug" are refused. The filter in a refused row is not compared.
    const Case cases[] = {
        {"info", true, LevelFilter::Info},   {"DEBUG", true, LevelFilter::Debug},
        {"Warn", true, LevelFilter::Warn},   {"off", true, LevelFilter::Off},
        {"trace", true, LevelFilter::Trace}, {"error", true, LevelFilter::Error},
        {"app=debug", false, LevelFilter::Info}, {"", false, LevelFilter::Info},
        {"warning", false, LevelFilter::Info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LevelFilter f = LevelFilter::Info;
        EXPECT_EQ(parse_level_filter(c.text, f), c.ok);
        if (c.ok) {
            EXPECT_EQ(f, c.filter);
        }
    }
    EXPECT_TRUE(passes(Level::Warn, LevelFilter::Info));
    EXPECT_FALSE(passes(Level::Debug, LevelFilter::Info));
    // Off blocks even the most severe level.
    EXPECT_FALSE(passes(Level::Error, LevelFilter::Off));
}

TEST(Log, CaptureSeesFormattedLinesAboveMaxLevel) {
    const auto saved = max_level();
    set_max_level(LevelFilter::Info);
    Capture capture;
    log_info("app_lib::test", "opened '{}' at {} Hz", "mic", 48000);
    log_debug("app_lib::test", "dropped {}", 1);
    // The level is restored before the assertions, because a failing ASSERT leaves the test at
    // once and would skip it.
    set_max_level(saved);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "opened 'mic' at 48000 Hz");
    EXPECT_EQ(lines[0].target, "app_lib::test");
}

}  // namespace
}  // namespace ql::log
