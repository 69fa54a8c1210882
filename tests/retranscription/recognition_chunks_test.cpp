// Chunk plans at their size limits, and an engine's utterance times mapped back onto the
// recording's time line.
#include <gtest/gtest.h>

#include "retranscription/recognition_chunks.h"

namespace ql::retranscription {
namespace {

// At 16 kHz a millisecond holds 16 samples, so the end time follows from the length: 1,600 samples
// last 100 ms. The samples are 0.25 and not 0, so speech can be told apart from inserted silence.
vad::VadSegment seg(std::size_t samples, double start_ms, float confidence = 0.8f) {
    return {std::vector<float>(samples, 0.25f), start_ms, start_ms + static_cast<double>(samples) / 16.0, confidence};
}

std::vector<std::size_t> sizes(const std::vector<RecognitionChunk>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.samples.size());
    return out;
}

TEST(ChunkPlan, PerSegmentLimits) {
    // The lengths sit on both sides of the two limits: 1,600 samples are 0.1 s, the shortest
    // segment kept, and 1,920,000 are 120 s, the longest sent whole.
    const std::vector<vad::VadSegment> segments{seg(1'599, 0), seg(1'600, 1'000, 0.7f), seg(1'920'000, 5'000),
                                                seg(1'920'001, 200'000)};
    const auto chunks = plan_chunks(segments, ChunkPlan::PerSegment);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].samples.size(), 1'600u);  // 1,599 dropped, 1,600 kept
    EXPECT_EQ(chunks[0].start_ms, 1'000);
    EXPECT_EQ(chunks[0].end_ms, 1'100);
    EXPECT_EQ(chunks[0].confidence, 0.7f);
    EXPECT_EQ(chunks[1].samples.size(), 1'920'000u);  // at the limit: whole

    // One sample over: cut into contiguous pieces covering the segment and its time span.
    ASSERT_EQ(chunks.size(), 4u);
    // The place of the cut is left open and only its rules are checked: no sample is lost or
    // repeated, no piece exceeds the limit, and the times meet without a gap.
    EXPECT_EQ(chunks[2].samples.size() + chunks[3].samples.size(), 1'920'001u);
    EXPECT_LE(chunks[2].samples.size(), 1'920'000u);
    EXPECT_EQ(chunks[2].start_ms, 200'000);
    EXPECT_DOUBLE_EQ(chunks[2].end_ms, chunks[3].start_ms);
    EXPECT_DOUBLE_EQ(chunks[3].end_ms, segments[3].end_ms);
    EXPECT_DOUBLE_EQ(chunks[2].end_ms, 200'000 + static_cast<double>(chunks[2].samples.size()) / 16.0);
    EXPECT_EQ(chunks[3].confidence, 0.8f);
}

TEST(ChunkPlan, MergedLimits) {
    struct Case {
        const char* name;
        ChunkPlan plan;
        std::vector<vad::VadSegment> segments;
        std::vector<std::size_t> sizes;
        std::vector<std::pair<double, double>> times;
    };
    // Merging puts 800 samples, or 50 ms, of silence between segments, and these count towards the
    // limit: 2,000,000 + 800 + 879,200 = 2,880,000, which is 180 s at 16 kHz. The times still
    // follow the recording, so the end is 130,000 + 879,200 / 16 = 184,950 ms. In the last row the
    // 100-sample segment adds no audio, but its end, 9,000 + 6.25, closes the chunk.
    const Case cases[] = {
        {"2,000,000 + gap + 879,200 is exactly 180 s", ChunkPlan::MergedRemote,
         {seg(2'000'000, 0), seg(879'200, 130'000)}, {2'880'000}, {{0, 130'000 + 54'950}}},
        {"one sample more starts a chunk, the first ends where it starts", ChunkPlan::MergedRemote,
         {seg(2'000'000, 0), seg(879'201, 130'000)}, {2'000'000, 879'201}, {{0, 130'000}, {130'000, 184'950.0625}}},
        {"the R-ARO limit is 600 s", ChunkPlan::MergedXAsr, {seg(2'000'000, 0), seg(879'201, 130'000)},
         {2'880'001}, {{0, 184'950.0625}}},
        {"the last chunk ends with the detector's last segment, even a dropped one", ChunkPlan::MergedRemote,
         {seg(16'000, 0), seg(16'000, 5'000), seg(100, 9'000)}, {32'800}, {{0, 9'006.25}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = plan_chunks(c.segments, c.plan);
        EXPECT_EQ(sizes(chunks), c.sizes);
        ASSERT_EQ(chunks.size(), c.times.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_DOUBLE_EQ(chunks[i].start_ms, c.times[i].first) << i;
            EXPECT_DOUBLE_EQ(chunks[i].end_ms, c.times[i].second) << i;
            // A merged chunk carries a fixed 0.9 and not the 0.8 of its segments.
            EXPECT_EQ(chunks[i].confidence, 0.9f);
        }
    }
}

TEST(ChunkPlan, OversizedSegmentFlushesTheBufferAndIsCut) {
    // The second segment is one sample over the 180 s limit, so it cannot join a buffer. What was
    // collected goes out first, ending where the long segment starts. The cut pieces keep the
    // segment's own confidence of 0.8, which tells them apart from merged chunks.
    const auto chunks = plan_chunks({seg(16'000, 0), seg(2'880'001, 10'000)}, ChunkPlan::MergedRemote);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].end_ms, 10'000);
    EXPECT_EQ(chunks[0].confidence, 0.9f);
    EXPECT_LE(chunks[1].samples.size(), 2'880'000u);
    EXPECT_EQ(chunks[1].samples.size() + chunks[2].samples.size(), 2'880'001u);
    EXPECT_EQ(chunks[1].start_ms, 10'000);
    EXPECT_DOUBLE_EQ(chunks[1].end_ms, chunks[2].start_ms);
    EXPECT_EQ(chunks[2].confidence, 0.8f);
}

TEST(ChunkPlan, MergedChunkHasSilentGaps) {
    const auto chunks = plan_chunks({seg(1'600, 0), seg(1'600, 3'000)}, ChunkPlan::MergedRemote);
    ASSERT_EQ(chunks.size(), 1u);
    const auto& s = chunks[0].samples;
    // 1,600 + 800 + 1,600 = 4,000 samples. The pause of almost 3 s in the recording shrinks to 50
    // ms, so offsets in the chunk no longer match the recording's times.
    ASSERT_EQ(s.size(), 4'000u);
    EXPECT_EQ(s[1'599], 0.25f);
    for (std::size_t i = 1'600; i < 2'400; ++i) ASSERT_EQ(s[i], 0.0f) << i;
    EXPECT_EQ(s[2'400], 0.25f);
}

transcription::TranscriptionResult answer(std::string text, std::vector<transcription::RemoteAsrUtterance> u = {}) {
    transcription::TranscriptionResult r;
    r.text = std::move(text);
    r.segments = std::move(u);
    return r;
}

TEST(ChunkPieces, UtterancesOnTheRecordingsTimeLine) {
    // 0–10 s and 60–70 s merged into one chunk: the second starts 10,050 ms into its audio.
    const auto merged = plan_chunks({seg(160'000, 0), seg(160'000, 60'000)}, ChunkPlan::MergedRemote);
    ASSERT_EQ(merged.size(), 1u);
    const auto single = plan_chunks({seg(80'000, 10'000)}, ChunkPlan::PerSegment);
    ASSERT_EQ(single.size(), 1u);

    struct Case {
        const char* name;
        // The chunk is held by reference, so merged and single must outlive the table.
        const RecognitionChunk& chunk;
        transcription::TranscriptionResult result;
        std::vector<std::pair<double, double>> times;
        std::vector<std::string> speakers;
    };
    // Each time is looked up in the segment it falls into. The offset 10,050 is the start of the
    // second segment and maps to 60,000, where adding it to the chunk start would give 10,050. In
    // the overlap row, "b" would run from 13,000 to 14,000, and both ends are raised to 15,000.
    // The blank utterance before it is dropped first, so its end at 19,000 has no effect.
    const Case cases[] = {
        {"through the segment table, not chunk start + offset", merged[0],
         answer("x", {{"a", 1'000, 9'000, "S1"}, {"b", 10'050, 12'050, ""}}), {{1'000, 9'000}, {60'000, 62'000}},
         {"S1", ""}},
        {"a time in a gap maps to the end of the segment before", merged[0], answer("x", {{"a", 9'000, 10'030, ""}}),
         {{9'000, 10'000}}, {""}},
        {"overlaps are raised to the previous end", single[0],
         answer("x", {{"a", 0, 5'000, ""}, {"  ", 6'000, 9'000, ""}, {"b", 3'000, 4'000, ""}}),
         {{10'000, 15'000}, {15'000, 15'000}}, {"", ""}},
        {"without utterances the whole chunk", single[0], answer("  全文  "), {{10'000, 15'000}}, {""}},
        {"a blank text gives nothing", single[0], answer(" \n", {{"a", 0, 1, ""}}), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = pieces_from_result(c.result, c.chunk);
        ASSERT_EQ(pieces.size(), c.times.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_DOUBLE_EQ(pieces[i].start_ms, c.times[i].first) << i;
            EXPECT_DOUBLE_EQ(pieces[i].end_ms, c.times[i].second) << i;
            EXPECT_EQ(pieces[i].speaker, c.speakers[i]) << i;
        }
    }
    // The table compares only times and speakers, so the trimming of the text is checked here.
    EXPECT_EQ(pieces_from_result(answer("  全文  "), single[0])[0].text, "全文");
}

}  // namespace
}  // namespace ql::retranscription
