/*
 * Encodes a sine to an mp4 in a temporary folder, decodes it once with no metadata beside it, then
 * rewrites metadata.json for each case and measures the same file again. The first result is the
 * reference: a stated duration either trims the count to the recorded samples or leaves it at that
 * full decoded length.
 */
#include "audio_files/recorded_length.h"

#include <fstream>

#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "persistence/ffmpeg/audio_encoder.h"
#include "support/audio_continuity.h"
#include "support/temp_home.h"

namespace ql::audio_files {
namespace {

namespace fs = std::filesystem;

// A stated length drops only what can be the encoder's padding: never recorded audio.
TEST(RecordedLength, StatedLengthCutsOnlyThePadding) {
    test::TempDir temp{"ql-recorded-length"};
    const fs::path dir = temp.path();
    constexpr std::uint64_t SAMPLES = 48000 + 300;  // ends inside a frame
    ASSERT_TRUE(persistence::encode_audio(test::sine(SAMPLES), 48000, 1, dir / "audio.mp4", {.ffmpeg = test::system_ffmpeg()}));
    const auto decoded = recorded_length(dir, dir / "audio.mp4");
    ASSERT_TRUE(decoded.has_value());
    ASSERT_GT(decoded->samples, SAMPLES) << "the file holds no padding to cut";
    EXPECT_EQ(decoded->sample_rate, 48000u);
    const std::uint64_t whole = decoded->samples;

    // At 48000 Hz, 1.00625 s is 48300 samples, equal to SAMPLES, while 0.9 s is 43200 and would
    // cut real audio.
    const struct {
        const char* metadata;
        std::uint64_t samples;
    } cases[] = {
        {R"({"duration_seconds": 1.00625})", SAMPLES},
        {R"({"duration_seconds": 0.9})", whole},  // far below: not padding
        {R"({"duration_seconds": 9.0})", whole},
        {R"({"duration_seconds": "1.00625"})", whole},
        {"not json", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the next read.
        std::ofstream(dir / "metadata.json") << c.metadata;
        const auto length = recorded_length(dir, dir / "audio.mp4");
        ASSERT_TRUE(length.has_value());
        EXPECT_EQ(length->samples, c.samples);
    }
    std::ofstream(dir / "broken.mp4") << "not audio";
    EXPECT_FALSE(recorded_length(dir, dir / "broken.mp4").has_value());
}

}  // namespace
}  // namespace ql::audio_files
