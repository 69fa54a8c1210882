#include "recovery/unfinished_jobs.h"

#include <fstream>

#include <gtest/gtest.h>

#include "database/db_fixture.h"
#include "database/repositories/recording.h"
#include "recording_files/unfinished_job.h"
#include "shared/job_slots.h"
#include "support/temp_home.h"

namespace ql::recovery {
namespace {

namespace fs = std::filesystem;

struct UnfinishedJobs : ::testing::Test {
    ql::test::DbFixture fx;
    ql::test::TempDir recordings{"ql-unfinished"};
    std::optional<database::DatabaseManager> db;

    void SetUp() override {
        auto m = database::DatabaseManager::open(fx.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        db.emplace(std::move(*m));
    }
    void TearDown() override { db->cleanup(); }

    // A folder as a job leaves it when killed: marked first, then part of its output.
    fs::path left_by(const char* job, const std::string& name, const char* file) {
        const auto d = recordings / name;
        fs::create_directories(d);
        EXPECT_TRUE(recording_files::mark_unfinished_job(d, job).has_value());
        std::ofstream(d / file) << std::string(8192, 'x');
        return d;
    }
    void add_row(const fs::path& folder) {
        auto id = database::RecordingRepository::create(db->pool(), {.title = "t", .folder_path = folder.string()});
        ASSERT_TRUE(id.has_value()) << id.error().message;
    }
};

TEST_F(UnfinishedJobs, TheNextStartRemovesOnlyWhatAnInterruptedJobLeft) {
    const auto import = left_by("import", "Rec_import", "audio.wav");
    const auto merge = left_by("merge", "Rec_merge", "audio.mp4");
    // Killed after its row was written, before the mark was cleared: the recording stays.
    const auto written = left_by("import", "Rec_written", "audio.wav");
    add_row(written);
    // Not made by a job: the user's own folder, and a recording in progress.
    fs::create_directories(recordings / "Mine");
    std::ofstream(recordings / "Mine" / "audio.wav") << "mine";
    fs::create_directories(recordings / "Rec_live" / ".checkpoints");
    // A marked folder outside, linked in: never followed.
    ql::test::TempDir elsewhere{"ql-unfinished-elsewhere"};
    const auto outside = elsewhere / "Rec_outside";
    fs::create_directories(outside);
    ASSERT_TRUE(recording_files::mark_unfinished_job(outside, "import").has_value());
    fs::create_directory_symlink(outside, recordings / "Rec_linked");

    const auto removed = remove_unfinished_job_folders(recordings.path(), db->pool());
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(fs::exists(import));
    EXPECT_FALSE(fs::exists(merge));
    EXPECT_TRUE(fs::exists(written / "audio.wav"));
    EXPECT_FALSE(recording_files::carries_unfinished_job(written));
    EXPECT_TRUE(fs::exists(recordings / "Mine" / "audio.wav"));
    EXPECT_TRUE(fs::exists(recordings / "Rec_live" / ".checkpoints"));
    EXPECT_TRUE(recording_files::carries_unfinished_job(outside));
    EXPECT_TRUE(fs::is_symlink(recordings / "Rec_linked"));
}

// A job running at that moment has marked its folder too: nothing is touched while one runs.
TEST_F(UnfinishedJobs, NothingIsRemovedWhileAnImportOrAMergeRuns) {
    const auto running = left_by("import", "Rec_running", "audio.wav");
    for (const bool importing : {true, false}) {
        SCOPED_TRACE(importing ? "import" : "merge");
        if (importing) ASSERT_TRUE(shared::claim_import_slot());
        else ASSERT_EQ(shared::claim_merge_slot(), shared::SlotClaim::Claimed);
        EXPECT_TRUE(remove_unfinished_job_folders(recordings.path(), db->pool()).empty());
        EXPECT_TRUE(fs::exists(running / "audio.wav"));
        if (importing) shared::release_import_slot();
        else shared::release_merge_slot();
    }
    EXPECT_EQ(remove_unfinished_job_folders(recordings.path(), db->pool()).size(), 1u);
    EXPECT_FALSE(shared::IMPORT_IN_PROGRESS.load());
    EXPECT_FALSE(shared::MERGE_IN_PROGRESS.load());
}

}  // namespace
}  // namespace ql::recovery
