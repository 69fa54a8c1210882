// The engine's memory settings for the pages' web processes.

#include <gtest/gtest.h>

#include "platform/shell/engine_memory.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// A value the engine refuses leaves its own in place: the caches would then pile up again over a
// long meeting, unnoticed.
TEST(EngineMemory, EveryPollReleasesTheCachesWhileTheCriticalReleaseStaysTheEngines) {
    const MemoryPressureValues ours = page_memory_values();
    const MemoryPressureValues engine = engine_default_memory_values();
    const double threshold_mb = ours.memory_limit_mb * ours.conservative_share;
    EXPECT_GT(threshold_mb, 0.0);
    EXPECT_LT(threshold_mb, 1.0);
    EXPECT_EQ(ours.memory_limit_mb, engine.memory_limit_mb);
    EXPECT_EQ(ours.strict_share, engine.strict_share);
    EXPECT_EQ(ours.kill_share, engine.kill_share);
    EXPECT_EQ(ours.poll_interval_s, engine.poll_interval_s);
}

}  // namespace
}  // namespace ql::test
