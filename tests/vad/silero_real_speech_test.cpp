// The embedded model on synthetic speech: each phrase, surrounded by silence at known
// offsets, gives one segment whose start and end lie near the phrase's own.
#include <gtest/gtest.h>

#include "speech_fixture.h"
#include "support/temp_home.h"
#include "vad/offline_vad.h"
#include "vad/vad_processor.h"

namespace ql::vad {
namespace {

struct Placed {
    double onset_ms;
    double offset_ms;
};

std::vector<float> compose(const std::vector<std::vector<float>>& phrases, const std::vector<double>& gaps_s,
                           std::uint32_t rate, std::vector<Placed>& placed) {
    std::vector<float> out;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        out.resize(out.size() + static_cast<std::size_t>(gaps_s[i] * rate), 0.0f);
        const double onset = static_cast<double>(out.size()) * 1000.0 / rate;
        out.insert(out.end(), phrases[i].begin(), phrases[i].end());
        placed.push_back({onset, static_cast<double>(out.size()) * 1000.0 / rate});
    }
    out.resize(out.size() + static_cast<std::size_t>(gaps_s.back() * rate), 0.0f);
    return out;
}

TEST(SileroRealModel, OneSegmentPerSpokenPhrase) {
    ql::test::TempDir dir("ql-vad-speech");
    std::vector<std::vector<float>> phrases;
    for (const char* text : {"The quarterly budget meeting starts now.",
                             "Please send the minutes to everyone before Friday.",
                             "Thank you all for coming today."}) {
        auto p = testing::synthesize_phrase(text, 16000, dir.path());
        ASSERT_TRUE(p.has_value()) << "espeak-ng and sox must be installed";
        phrases.push_back(std::move(*p));
    }
    std::vector<Placed> placed;
    const auto audio = compose(phrases, {1.5, 3.0, 2.5, 2.0}, 16000, placed);

    // The pipeline's settings, fed in 600 ms blocks like the mixing windows.
    auto vad = VadProcessor::create(16000, 800, 0.35f, 0.25f);
    ASSERT_TRUE(vad.has_value()) << vad.error().message;
    std::vector<VadSegment> segments;
    for (std::size_t at = 0; at < audio.size(); at += 9600) {
        auto got = vad->process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(9600, audio.size() - at)));
        ASSERT_TRUE(got.has_value()) << got.error().message;
        for (auto& s : *got) segments.push_back(std::move(s));
    }
    auto rest = vad->flush();
    ASSERT_TRUE(rest.has_value());
    for (auto& s : *rest) segments.push_back(std::move(s));

    ASSERT_EQ(segments.size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        // The segment's times carry 300 ms of padding before and 400 ms after the speech.
        EXPECT_NEAR(segments[i].start_ms + 300.0, placed[i].onset_ms, 400.0);
        EXPECT_NEAR(segments[i].end_ms - 400.0, placed[i].offset_ms, 400.0);
        EXPECT_FLOAT_EQ(segments[i].confidence, 0.9f);
    }

    // The offline run over the same audio at 48 kHz finds the same phrases.
    std::vector<float> at48k;
    for (float x : audio) at48k.insert(at48k.end(), 3, x);
    auto offline = run_vad_with_cancel(at48k, 48000, 800, std::nullopt, {});
    ASSERT_TRUE(offline.has_value()) << offline.error().message;
    ASSERT_EQ(offline->size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_NEAR((*offline)[i].start_ms + 300.0, placed[i].onset_ms, 400.0);
        EXPECT_NEAR((*offline)[i].end_ms - 400.0, placed[i].offset_ms, 400.0);
    }
}

}  // namespace
}  // namespace ql::vad
