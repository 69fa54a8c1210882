// The probe on a private PulseAudio daemon: speech played into the microphone feed and into
// the speaker sink comes out as segments over the same stretches, and the saved mix holds
// every captured sample.
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/pulse_fixture.h"

namespace ql::audio {
namespace {

using Seconds = std::chrono::duration<double>;

struct Interval {
    double from_s, to_s;
};

double speech_seconds(const std::filesystem::path& file) {
    // s16 mono at 44.1 kHz, in a WAV container
    return static_cast<double>(std::filesystem::file_size(file) - 44) / 2.0 / 44100.0;
}

class VadProbe : public ql::test::PulseTest {};

TEST_F(VadProbe, FindsSpeechFromBothSourcesAndKeepsTheWholeMix) {
    const auto phrase_mic = pulse_->make_speech("Good morning everyone, let us review the schedule.");
    const auto phrase_sys = pulse_->make_speech("The remote team joins the call from the other office.");
    const auto probe = ql::test::build_binary("vad_probe");
    ASSERT_TRUE(std::filesystem::exists(probe)) << probe;

    const auto t0 = std::chrono::steady_clock::now();
    ql::test::ChildResult result;
    std::thread runner([&] {
        result = ql::test::run_child({probe.string(), "--mic", "Microphone_Test", "--speaker", "Speakers_Test",
                                      "--seconds", "16"});
    });
    auto since_start = [&] { return Seconds(std::chrono::steady_clock::now() - t0).count(); };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<Interval> played;
    const double mic_at = since_start();
    pulse_->play(phrase_mic, "micfeed").wait();
    played.push_back({mic_at, mic_at + speech_seconds(phrase_mic)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double sys_at = since_start();
    pulse_->play(phrase_sys, "Speakers_Test").wait();
    played.push_back({sys_at, sys_at + speech_seconds(phrase_sys)});
    runner.join();
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::vector<Interval> segments;
    std::smatch m;
    std::istringstream lines(result.out);
    std::string saved_line;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, std::regex(R"(SEGMENT start_ms=(\d+) end_ms=(\d+) samples=\d+)")))
            segments.push_back({std::stod(m[1]) / 1000.0, std::stod(m[2]) / 1000.0});
        if (line.rfind("SAVED", 0) == 0) saved_line = line;
    }
    ASSERT_FALSE(segments.empty()) << result.out;
    // The detector's time line starts with the streams, shortly after the process: allow 1.5 s. The
    // capture runs on for seconds after the last phrase, so a slow start under load still holds it.
    for (const auto& p : played) {
        bool overlapped = false;
        for (const auto& s : segments) overlapped |= s.from_s < p.to_s + 1.5 && s.to_s > p.from_s - 1.5;
        EXPECT_TRUE(overlapped) << "speech at " << p.from_s << "-" << p.to_s << " s\n" << result.out;
    }

    ASSERT_TRUE(std::regex_match(saved_line, m,
                                 std::regex(R"(SAVED samples=(\d+) seconds=[\d.]+ captured_mic=(\d+) captured_sys=(\d+))")))
        << result.out;
    const auto saved = std::stoull(m[1]), mic = std::stoull(m[2]), sys = std::stoull(m[3]);
    EXPECT_GT(mic, 48000u * 9);
    EXPECT_GE(saved, std::max(mic, sys));  // nothing of the end is lost
    EXPECT_LE(saved, mic + sys);
}

}  // namespace
}  // namespace ql::audio
