/*
 * Checks how the pause threshold is validated, stored and read back, on a migrated SQLite database
 * in a temporary folder. The value lives in two places, the process-wide FLOW_PAUSE_SECS and a
 * settings row, and the tests compare them after each call. The fixture restores the global before
 * and after every test so that no value leaks between them.
 */
#include <string>

#include <gtest/gtest.h>

#include "database/migrations.h"
#include "database/migrator.h"
#include "database/repositories/setting.h"
#include "database/sqlite/connection_pool.h"
#include "support/temp_home.h"
#include "transcription/flow_commands.h"
#include "transcription/flow_settings.h"

namespace ql::transcription {
namespace {

struct PauseCommandFixture : ::testing::Test {
    test::TempDir dir{"ql-flow"};
    std::optional<database::ConnectionPool> pool;

    void SetUp() override {
        FLOW_PAUSE_SECS = DEFAULT_FLOW_PAUSE_SECS;
        auto p = database::ConnectionPool::connect(dir / "meeting_minutes.sqlite");
        ASSERT_TRUE(p.has_value()) << p.error().message;
        pool.emplace(std::move(*p));
        auto failure = database::run_migrator(*pool, database::EMBEDDED_MIGRATIONS);
        ASSERT_FALSE(failure.has_value()) << failure->text();
    }
    void TearDown() override {
        FLOW_PAUSE_SECS = DEFAULT_FLOW_PAUSE_SECS;
        // gtest runs TearDown even when an ASSERT stopped SetUp, so the pool may never have been
        // opened.
        if (pool) pool->close();
    }
    // Tells a failed query, which is recorded as a test failure, from a missing row, which is a
    // plain nullopt.
    std::optional<std::string> stored() {
        auto v = database::SettingRepository::get(*pool, "transcript.flow_pause_secs");
        EXPECT_TRUE(v.has_value());
        return v ? *v : std::nullopt;
    }
};

TEST_F(PauseCommandFixture, UnsupportedValueChangesNothing) {
    auto r = set_flow_pause_secs(*pool, 15);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "不支持的停顿分段阈值: 15（可选 5/10/20 秒）");
    EXPECT_EQ(get_flow_pause_secs(), 10u);
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(PauseCommandFixture, SupportedValueIsSavedAndRead) {
    ASSERT_TRUE(set_flow_pause_secs(*pool, 20).has_value());
    EXPECT_EQ(stored(), "20");
    EXPECT_EQ(get_flow_pause_secs(), 20u);
    ASSERT_TRUE(set_flow_pause_secs(*pool, 5).has_value());  // the row is replaced
    EXPECT_EQ(stored(), "5");
}

// With the table gone the write must fail, yet 20 stays in effect: the value in memory is not
// rolled back.
TEST_F(PauseCommandFixture, FailedSaveKeepsNewValueInEffect) {
    ASSERT_TRUE(pool->execute("DROP TABLE settings").has_value());
    auto r = set_flow_pause_secs(*pool, 20);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("保存停顿分段设置失败: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("settings"), std::string::npos) << r.error().message;
    EXPECT_EQ(get_flow_pause_secs(), 20u);
}

}  // namespace
}  // namespace ql::transcription
