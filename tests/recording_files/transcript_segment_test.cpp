/*
 * Pins the text forms of transcript segments and the reader that takes them back. One pair of
 * sample segments feeds the indented file form, the compact page form and a round trip through
 * disk. Further tests let several threads write the same file and run the reader over valid and
 * broken JSON with exact error messages.
 */
#include "recording_files/transcript_segment.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/temp_home.h"
#include "support/test_io.h"

namespace ql::recording_files {
namespace {

namespace fs = std::filesystem;

// The pair holds the awkward values: a confidence that is not exact in binary, text outside ASCII,
// a NaN start time, and one segment with a translation beside one without.
std::vector<TranscriptSegment> two_segments() {
    return {
        {.id = "seg_1", .text = "你好", .audio_start_time = 0.5, .audio_end_time = 2.0, .duration = 1.5,
         .display_time = "10:00:01", .confidence = 0.9f, .sequence_id = 1, .translation = ""},
        {.id = "seg_2", .text = "two", .audio_start_time = std::nan(""), .audio_end_time = 4.0, .duration = 2.0,
         .display_time = "10:00:03", .confidence = 1.0f, .sequence_id = 2, .translation = "zwei"},
    };
}

TEST(TranscriptsFile, GoldenBytes) {
    const auto at = *time::parse_rfc3339("2025-03-07T06:05:09.250+00:00");
    // Keys come in alphabetical order, and last_updated is the given time, which makes the text
    // repeatable. The float 0.9 is widened to double and prints as 0.8999999761581421, NaN becomes
    // null, and the empty translation of the first segment has no key.
    EXPECT_EQ(transcripts_file_text(two_segments(), at),
              "{\n"
              "  \"last_updated\": \"2025-03-07T06:05:09.250+00:00\",\n"
              "  \"segments\": [\n"
              "    {\n"
              "      \"audio_end_time\": 2.0,\n"
              "      \"audio_start_time\": 0.5,\n"
              "      \"confidence\": 0.8999999761581421,\n"
              "      \"display_time\": \"10:00:01\",\n"
              "      \"duration\": 1.5,\n"
              "      \"id\": \"seg_1\",\n"
              "      \"sequence_id\": 1,\n"
              "      \"text\": \"你好\"\n"
              "    },\n"
              "    {\n"
              "      \"audio_end_time\": 4.0,\n"
              "      \"audio_start_time\": null,\n"
              "      \"confidence\": 1.0,\n"
              "      \"display_time\": \"10:00:03\",\n"
              "      \"duration\": 2.0,\n"
              "      \"id\": \"seg_2\",\n"
              "      \"sequence_id\": 2,\n"
              "      \"text\": \"two\",\n"
              "      \"translation\": \"zwei\"\n"
              "    }\n"
              "  ],\n"
              "  \"total_segments\": 2,\n"
              "  \"version\": \"1.0\"\n"
              "}");
    // Without segments the array is written as [] on one line and the count is 0.
    EXPECT_EQ(transcripts_file_text({}, at),
              "{\n  \"last_updated\": \"2025-03-07T06:05:09.250+00:00\",\n  \"segments\": [],\n"
              "  \"total_segments\": 0,\n  \"version\": \"1.0\"\n}");
}

// Unlike the file form, this one keeps the struct's field order, has no whitespace between tokens
// and prints the confidence as the short 0.9. NaN and an empty translation are treated the same in
// both.
TEST(TranscriptsFile, PageFormKeepsDeclarationOrderAndShortConfidence) {
    EXPECT_EQ(page_form_text(two_segments()),
              R"([{"id":"seg_1","text":"你好","audio_start_time":0.5,"audio_end_time":2.0,"duration":1.5,)"
              R"("display_time":"10:00:01","confidence":0.9,"sequence_id":1},)"
              R"({"id":"seg_2","text":"two","audio_start_time":null,"audio_end_time":4.0,"duration":2.0,)"
              R"("display_time":"10:00:03","confidence":1.0,"sequence_id":2,"translation":"zwei"}])");
}

TEST(TranscriptsFile, WriteThenReadBack) {
    ql::test::TempDir dir("ql-live-transcripts");
    auto segments = two_segments();
    // NaN would be written as null and could not be compared after reading, so the second segment
    // gets a real number.
    segments[1].audio_start_time = 3.0;
    ASSERT_TRUE(write_transcripts_file(dir.path(), segments).has_value());
    auto doc = json::parse(test::read_file(dir / "transcripts.json"));
    ASSERT_TRUE(doc.has_value());
    auto back = read_transcript_segments((*doc)["segments"]);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_EQ(back->size(), 2u);
    // The key was left out of the file, and the reader turns its absence back into an empty
    // string.
    EXPECT_EQ((*back)[0].translation, "");
    // The long decimal in the file narrows back to exactly the same float, so no tolerance is
    // needed.
    EXPECT_EQ((*back)[0].confidence, 0.9f);
    EXPECT_EQ((*back)[1].translation, "zwei");
    EXPECT_EQ((*back)[1].audio_start_time, 3.0);
    // One entry means that only transcripts.json remains and the temporary file used for writing
    // is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    auto failed = write_transcripts_file(dir / "missing", segments);
    ASSERT_FALSE(failed.has_value());
    // In a missing folder the write already fails at the temporary file, and the message names
    // that stage.
    EXPECT_TRUE(failed.error().message.starts_with("Failed to write temp file: ")) << failed.error().message;
}

TEST(TranscriptsFile, ConcurrentWritersLeaveWholeDocuments) {
    ql::test::TempDir dir("ql-live-transcripts-race");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            // Each writer has its own length (200, 300, 400 or 500 segments), so a file mixed from
            // two writers would fail to parse or disagree with its own count.
            std::vector<TranscriptSegment> list(200 + 100 * t, TranscriptSegment{.id = "x", .text = "y"});
            // On failure ASSERT_TRUE leaves only this thread's lambda, but the test is still
            // marked as failed.
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_transcripts_file(dir.path(), list).has_value());
        });
    }
    for (auto& w : writers) w.join();
    // Read after all threads have joined: whichever write came last, the file must be one whole
    // document.
    auto doc = json::parse(test::read_file(dir / "transcripts.json"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ((*doc)["segments"].size(), (*doc)["total_segments"].get<std::size_t>());
}

TEST(TranscriptSegmentReader, Cases) {
    // The closing brace is left off so that cases can append further fields before ending the
    // object.
    const char* full = R"({"id":"seg_1","text":"t","audio_start_time":1,"audio_end_time":2.5,"duration":1.5,)"
                       R"("display_time":"d","confidence":0.5,"sequence_id":1)";
    struct Case {
        std::string json;
        const char* error;  // nullptr: reads fine
    };
    // Unknown fields are ignored, and integers are accepted where a float is expected. An absent
    // translation is fine but null is an error. With several fields missing, the first in
    // declaration order is reported, here `id`. A segment may also come as an array with its
    // values in declaration order.
    const Case cases[] = {
        {std::string(full) + "}", nullptr},
        {std::string(full) + R"(,"paragraph_id":4,"timestamp":"x","translation":"tr"})", nullptr},
        {R"({"id":"a","text":"t","audio_start_time":1,"audio_end_time":2,"duration":1,"confidence":0.5,"sequence_id":1})",
         "missing field `display_time`"},
        {R"({"text":"t"})", "missing field `id`"},
        {std::string(full) + R"(,"translation":null})", "invalid type: null, expected a string"},
        {R"({"id":"a","text":"t","audio_start_time":"1","audio_end_time":2,"duration":1,"display_time":"d","confidence":0.5,"sequence_id":1})",
         "invalid type: string, expected f64"},
        {R"({"id":"a","text":"t","audio_start_time":1,"audio_end_time":2,"duration":1,"display_time":"d","confidence":0.5,"sequence_id":-1})",
         "invalid type: integer, expected u64"},
        {R"(["seg_1","t",1,2.5,1.5,"d",0.5,1,"tr"])", nullptr},
        {R"("seg")", "invalid type: string, expected struct TranscriptSegment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = json::parse(c.json);
        ASSERT_TRUE(value.has_value());
        auto s = read_transcript_segment(*value);
        if (!c.error) {
            ASSERT_TRUE(s.has_value()) << s.error().message;
            // The valid inputs share these three values, so one set of checks serves the object
            // and the array form alike.
            EXPECT_EQ(s->id, "seg_1");
            EXPECT_EQ(s->audio_end_time, 2.5);
            EXPECT_EQ(s->sequence_id, 1u);
        } else {
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace ql::recording_files
