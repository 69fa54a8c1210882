/*
 * Checks the writer of transcripts.json at three levels: the exact text it builds, the file it
 * leaves in a folder, and what survives when the writing process is killed. The first test passes
 * a fixed time to transcripts_json_text, so the result can be compared byte for byte. The other
 * two go through write_transcripts_json and read the file back from a temporary folder of their
 * own.
 */
#include "recording_files/transcripts_file.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/time_format.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::recording_files {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptsJson, BytesWithSortedKeysAndNulls) {
    const auto at = *time::parse_rfc3339("2025-03-07T06:05:09.250+00:00");
    // NaN, infinity and nullopt must all come out as null, because JSON has no number for the
    // first two. The speaker set on the first segment has no key in the expected text, and
    // sequence_id is the position in the list, 0 and then 1.
    std::vector<TranscriptFileSegment> segments{
        {.id = "seg-1", .text = "你好 \"world\"", .timestamp = "2025-03-07T06:05:00+00:00",
         .audio_start_time = std::nan(""), .audio_end_time = 2.5, .duration = 2.0, .translation = std::nullopt,
         .speaker = "S1"},
        {.id = "seg-2", .text = "second", .timestamp = std::nullopt, .audio_start_time = 3.0,
         .audio_end_time = std::nullopt, .duration = INFINITY, .translation = "zweite"},
    };
    EXPECT_EQ(transcripts_json_text(segments, at),
              "{\n"
              "  \"last_updated\": \"2025-03-07T06:05:09.250+00:00\",\n"
              "  \"segments\": [\n"
              "    {\n"
              "      \"audio_end_time\": 2.5,\n"
              "      \"audio_start_time\": null,\n"
              "      \"duration\": 2.0,\n"
              "      \"id\": \"seg-1\",\n"
              "      \"sequence_id\": 0,\n"
              "      \"text\": \"你好 \\\"world\\\"\",\n"
              "      \"timestamp\": \"2025-03-07T06:05:00+00:00\",\n"
              "      \"translation\": null\n"
              "    },\n"
              "    {\n"
              "      \"audio_end_time\": null,\n"
              "      \"audio_start_time\": 3.0,\n"
              "      \"duration\": null,\n"
              "      \"id\": \"seg-2\",\n"
              "      \"sequence_id\": 1,\n"
              "      \"text\": \"second\",\n"
              "      \"timestamp\": null,\n"
              "      \"translation\": \"zweite\"\n"
              "    }\n"
              "  ],\n"
              "  \"total_segments\": 2,\n"
              "  \"version\": \"1.0\"\n"
              "}");
    EXPECT_EQ(transcripts_json_text({}, at),
              "{\n  \"last_updated\": \"2025-03-07T06:05:09.250+00:00\",\n  \"segments\": [],\n"
              "  \"total_segments\": 0,\n  \"version\": \"1.0\"\n}");
}

TEST(TranscriptsJson, WriteReplacesThroughAHiddenTemporaryFile) {
    ql::test::TempDir dir("ql-transcripts");
    { std::ofstream(dir / "transcripts.json") << "old"; }
    ASSERT_TRUE(write_transcripts_json(dir.path(), {{.id = "a", .text = "hello"}}).has_value());
    const auto text = test::read_file(dir / "transcripts.json");
    EXPECT_NE(text.find("\"total_segments\": 1"), std::string::npos);
    // One entry in the folder proves two things at once: the new document took the place of "old",
    // and the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file stays behind";

    // A folder that is not there: the error, and nothing written.
    auto failed = write_transcripts_json(dir / "missing", {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("transcripts.json"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A writer killed at any moment (between writing and renaming included) leaves the old
// document or the new one, never a torn or empty file.
TEST(TranscriptsJson, KillNineLeavesTheOldOrTheNewFile) {
    ql::test::TempDir dir("ql-transcripts-kill");
    // 3000 segments make each write long enough for a kill to land inside it. All carry the same
    // text, so any one of them tells which write produced the file.
    auto segments_of = [](const char* text) {
        std::vector<TranscriptFileSegment> v(3000, TranscriptFileSegment{.id = "s", .text = text});
        return v;
    };
    // A whole document has to exist before the first fork, or a very early kill would leave
    // nothing to parse.
    ASSERT_TRUE(write_transcripts_json(dir.path(), segments_of("old")).has_value());
    // The delay grows from 3 ms in round 0 to 30.5 ms in round 11 (3000 + 11 × 2500 µs), so the
    // kills fall at different points of the write.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The loop has no exit, so the child never returns into the test runner or destroys
            // its copy of dir, which would delete the folder under the parent.
            for (int i = 0;; ++i) (void)write_transcripts_json(dir.path(), segments_of(i % 2 ? "odd" : "even"));
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 2500));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto doc = json::parse(test::read_file(dir / "transcripts.json"));
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        EXPECT_EQ((*doc)["total_segments"], 3000);
        const auto text = (*doc)["segments"][2999]["text"].get<std::string>();
        EXPECT_TRUE(text == "old" || text == "odd" || text == "even") << text;
    }
}

}  // namespace
}  // namespace ql::recording_files
