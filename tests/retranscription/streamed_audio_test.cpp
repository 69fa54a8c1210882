/*
 * Holds the streamed decoder to the results of the whole-file path, decode_audio_file followed by
 * prepare_samples_for_recognition. A scan comes first and yields rate, channels, frame count and
 * duration; mono() on the scan then opens a reader that hands out the prepared samples and moves
 * forward with each read. Good files must give the same samples bit for bit, bad ones the same
 * error message and kind.
 */
#include "retranscription/streamed_audio.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "audio_files/audio_fixture.h"
#include "audio_files/wav_bytes.h"
#include "shared/sample_preparation.h"
#include "support/temp_home.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;

// Interleaved float frames with a loud first channel (peak 2.5), non-finite values and a
// third channel the down-mix must skip.
std::vector<float> hostile_frames(std::size_t frames, std::size_t channels) {
    // Needs at least 12 frames and two channels: the values planted below sit in frames 7, 9 and
    // 11, the second of them in channel 1.
    std::vector<float> out;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        // Unsigned overflow wraps, so the sequence is the same on every run and a failure can be
        // repeated.
        x = x * 1103515245u + 12345u;
        // The remainder runs from 0 to 2,000, which maps to -1.0 to 1.0; 500, for example, becomes
        // -0.5.
        out.push_back(static_cast<float>((x >> 8) % 2001) / 1000.0f - 1.0f);
    }
    out[7 * channels] = 2.5f;
    out[9 * channels + 1] = std::numeric_limits<float>::quiet_NaN();
    out[11 * channels] = std::numeric_limits<float>::infinity();
    return out;
}

// The whole stream read in uneven pieces must equal the whole-file preparation, sample for
// sample, whatever the codec, channel count, loudness or pre-conversion.
TEST(StreamedAudio, MonoPiecesEqualTheWholeFilePreparation) {
    test::TempDir dir("ql-streamed-audio");
    struct Case {
        const char* name;
        fs::path file;
        bool made;
    };
    const auto loud = dir.path() / "loud-3ch-f32.wav";
    test::write_wav(loud, 3, 32, 3, 48'000, test::raw_bytes(hostile_frames(150'000, 3)));
    const auto stereo = dir.path() / "stereo.wav";
    const auto aac = dir.path() / "mono.m4a";
    const auto webm = dir.path() / "stereo.webm";
    // Whether the tone could be made is kept in the case and asserted inside the loop, so a failed
    // encode is reported under that case's name.
    const Case cases[] = {
        {"3-channel float above full scale", loud, true},
        {"stereo 16-bit", stereo, test::make_tone(stereo, 4.0, 48'000, 2)},
        {"mono AAC (planar float)", aac, test::make_tone(aac, 6.0, 44'100, 1, {"-c:a", "aac"})},
        {"stereo Opus in webm (pre-converted once)", webm,
         test::make_tone(webm, 3.0, 48'000, 2, {"-c:a", "libopus"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.made);
        auto whole = audio_files::decode_audio_file(c.file.string());
        ASSERT_TRUE(whole) << whole.error().message;
        const auto expected = shared::prepare_samples_for_recognition(whole->samples, whole->channels);

        auto scanned = StreamedAudio::scan(c.file.string());
        ASSERT_TRUE(scanned) << scanned.error().message;
        EXPECT_EQ(scanned->sample_rate, whole->sample_rate);
        EXPECT_EQ(scanned->channels, whole->channels);
        // The prepared samples are mono, so their number is the frame count whatever the channel
        // count.
        EXPECT_EQ(scanned->frames, expected.size());
        EXPECT_DOUBLE_EQ(scanned->duration_seconds, whole->duration_seconds);

        auto mono = scanned->mono();
        ASSERT_TRUE(mono) << mono.error().message;
        EXPECT_EQ(mono->frames(), expected.size());
        std::vector<float> got;
        // A single sample, a size just above 4,096 and a very large one make the reads end at
        // uneven places in the stream.
        const std::size_t pieces[] = {1, 4'097, 480'000};
        // The limit on rounds ends the loop even if the reader returns only tiny parts.
        for (std::size_t i = 0; got.size() < expected.size() && i < 1'000; ++i) {
            const auto part = mono->read(pieces[i % 3]);
            if (part.empty()) break;
            got.insert(got.end(), part.begin(), part.end());
            if (got.size() >= expected.size() / 2) break;  // the rest through the whole-buffer view
        }
        // The view covers what has not been read yet, so it is appended to the pieces; after it
        // the reader is at its end.
        const std::span<const float> rest = *mono;
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(mono->read(1).empty());
        ASSERT_EQ(got.size(), expected.size());
        std::size_t differing = 0;
        // Bytes are compared because float equality would call two NaNs different and 0.0 and -0.0
        // equal. Counting gives one failure instead of one per sample.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0) ++differing;
        EXPECT_EQ(differing, 0u);
    }
}

TEST(StreamedAudio, ScanFailsAsTheWholeFileDecodeDoes) {
    test::TempDir dir("ql-streamed-audio-bad");
    const auto text = dir.path() / "notes.wav";
    std::ofstream(text) << "not audio at all";
    const auto empty = dir.path() / "empty.wav";
    // A WAV file with a header but no samples, so this case fails for a different reason than the
    // plain text does.
    test::write_wav(empty, 1, 16, 1, 16'000, "");
    for (const auto& file : {text, empty, dir.path() / "missing.wav"}) {
        SCOPED_TRACE(file.filename().string());
        auto whole = audio_files::decode_audio_file(file.string());
        auto scanned = StreamedAudio::scan(file.string());
        ASSERT_FALSE(whole);
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().message, whole.error().message);
        EXPECT_EQ(scanned.error().kind, whole.error().kind);
    }
}

}  // namespace
}  // namespace ql::retranscription
