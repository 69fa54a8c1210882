/*
 * Checks that a live transcript's file text, built from entries kept between writes, stays byte
 * for byte equal to the same document built from scratch. A reference writer makes the full JSON
 * from the current segments, and the test applies a chain of changes to one LiveTranscriptFile,
 * comparing after each. The steps build on one another, so their order matters.
 */
#include "recording_files/live_transcript_file.h"

#include <map>

#include <gtest/gtest.h>

#include "common/json.h"

namespace ql::recording_files {
namespace {

// The document as one nlohmann value written by json::dump: the form the file has always had.
std::string whole_document_text(const std::vector<TranscriptSegment>& segments, time::SystemTime now) {
    // The default nlohmann object sorts its keys, so the order of the assignments here has no
    // effect on the text.
    nlohmann::json doc;
    doc["version"] = "1.0";
    doc["segments"] = nlohmann::json::array();
    for (const auto& s : segments) {
        nlohmann::json j;
        j["audio_end_time"] = s.audio_end_time;
        j["audio_start_time"] = s.audio_start_time;
        // The float is widened to double before printing, so the digits show its exact stored
        // value rather than the short 0.7.
        j["confidence"] = json::f32_wide(s.confidence);
        j["display_time"] = s.display_time;
        j["duration"] = s.duration;
        j["id"] = s.id;
        j["sequence_id"] = s.sequence_id;
        j["text"] = s.text;
        // An empty translation leaves the key out altogether instead of writing an empty string.
        if (!s.translation.empty()) j["translation"] = s.translation;
        doc["segments"].push_back(std::move(j));
    }
    doc["last_updated"] = time::rfc3339_utc(now);
    doc["total_segments"] = segments.size();
    return json::dump(doc, 2);
}

// Times are multiples of 0.25 and thus exact in binary: seq 3 runs from 0.75 to 1.75. The modulo
// keeps the seconds of display_time at two digits for larger numbers.
TranscriptSegment line(std::uint64_t seq, std::string text) {
    return {.id = "seg_" + std::to_string(seq), .text = std::move(text), .audio_start_time = 0.25 * seq,
            .audio_end_time = 0.25 * seq + 1, .duration = 1, .display_time = "10:00:0" + std::to_string(seq % 10),
            .confidence = 0.7f, .sequence_id = seq, .translation = {}};
}

// The kept entries must follow every change of a segment: a stale one would write an old text.
TEST(LiveTranscriptFile, FileTextFollowsEveryChangeAndMatchesTheWholeDocument) {
    const auto at = *time::parse_rfc3339("2025-03-07T06:05:09.250+00:00");
    LiveTranscriptFile file;
    // One string is reused for all calls, so each call must replace the old content, also when the
    // new text is shorter.
    std::string text = "room from an earlier write that must not show";
    file.file_text(text, at);
    EXPECT_EQ(text, whole_document_text({}, at));

    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    // The results of store show its rule: true when the sequence number is new, false when it
    // replaces a stored segment. The escape step adds a control character and a byte that is
    // invalid in UTF-8, which both writers must render alike.
    const Step steps[] = {
        {"first line", [&] { EXPECT_TRUE(file.store(line(0, "Hello"))); }},
        {"text that needs escapes",
         [&] { EXPECT_TRUE(file.store(line(1, "say \"hi\"\n\tback\\slash \x01 \xff 你好"))); }},
        {"the open line grows", [&] { EXPECT_FALSE(file.store(line(1, "say \"hi\" again"))); }},
        {"a later line", [&] { EXPECT_TRUE(file.store(line(2, "Third"))); }},
        {"an older line is replaced", [&] { EXPECT_FALSE(file.store(line(0, "Hello there"))); }},
        {"translations filled where missing",
         [&] {
             file.store([] {
                 auto s = line(3, "Kept");
                 s.translation = "Behalten";
                 return s;
             }());
             const std::map<std::uint64_t, std::string> known{{0, "Hallo"}, {3, "ignored"}};
             // Only gaps are filled: segment 0 takes "Hallo", segment 3 keeps "Behalten" although
             // the lookup offers another text, and 1 and 2 get no answer and stay without a
             // translation.
             file.fill_translations([&](std::uint64_t seq) -> std::optional<std::string> {
                 const auto it = known.find(seq);
                 if (it == known.end()) return std::nullopt;
                 return it->second;
             });
             EXPECT_EQ(file.segments()[0].translation, "Hallo");
             EXPECT_EQ(file.segments()[3].translation, "Behalten");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        file.file_text(text, at);
        EXPECT_EQ(text, whole_document_text(file.segments(), at));
        // The one-shot writer has to agree too, so a file looks the same whichever path wrote it.
        EXPECT_EQ(text, transcripts_file_text(file.segments(), at));
    }
    // Six steps leave four segments, 0 to 3, because replacements do not add entries.
    ASSERT_EQ(file.segments().size(), 4u);
    EXPECT_EQ(file.segments()[1].text, "say \"hi\" again");

    file.clear();
    EXPECT_TRUE(file.segments().empty());
    // Clearing must drop the kept entries along with the segments, or old lines would reappear
    // here.
    file.file_text(text, at);
    EXPECT_EQ(text, whole_document_text({}, at));
}

}  // namespace
}  // namespace ql::recording_files
