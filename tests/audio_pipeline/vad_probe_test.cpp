// The probe on a private PulseAudio daemon: speech played into the microphone feed and into
// the speaker sink comes out as segments over the same stretches, and the saved mix holds
// every captured sample.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/pulse_fixture.h"

namespace ql::audio_pipeline {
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

struct ProbeRun {
    ql::test::ChildResult result;
    std::vector<Interval> played;
    std::uint64_t captured_mic = 0;
};

TEST_F(VadProbe, FindsSpeechFromBothSourcesAndKeepsTheWholeMix) {
    const auto phrase_mic = pulse_->make_speech("Good morning everyone, let us review the schedule.");
    const auto phrase_sys = pulse_->make_speech("The remote team joins the call from the other office.");
    const auto probe = ql::test::build_binary("vad_probe");
    ASSERT_TRUE(std::filesystem::exists(probe)) << probe;

    // Sounds are timed from the moment capture runs (the probe's ready file): the start of an
    // instrumented program on a loaded machine can take seconds.
    auto run_probe = [&] {
        ProbeRun run;
        const auto ready_file = std::filesystem::temp_directory_path() /
                                ("vad_probe_ready_" + std::to_string(::getpid()));
        std::filesystem::remove(ready_file);
        std::thread runner([&] {
            run.result = ql::test::run_child({probe.string(), "--mic", "Microphone_Test", "--speaker",
                                              "Speakers_Test", "--seconds", "14", "--ready-file",
                                              ready_file.string()});
        });
        std::int64_t ready_ns = 0;
        for (int i = 0; i < 600 && !ready_ns; ++i) {
            std::ifstream in(ready_file);
            if (!(in >> ready_ns)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ready_ns) {  // the probe failed to start: its exit and output tell why
            runner.join();
            return run;
        }
        const auto t0 = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ready_ns));
        auto since_start = [&] { return Seconds(std::chrono::steady_clock::now() - t0).count(); };
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double mic_at = since_start();
        pulse_->play(phrase_mic, "micfeed").wait();
        run.played.push_back({mic_at, mic_at + speech_seconds(phrase_mic)});
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const double sys_at = since_start();
        pulse_->play(phrase_sys, "Speakers_Test").wait();
        run.played.push_back({sys_at, sys_at + speech_seconds(phrase_sys)});
        runner.join();
        std::filesystem::remove(ready_file);
        std::smatch m;
        if (std::regex_search(run.result.out, m, std::regex(R"(captured_mic=(\d+))")))
            run.captured_mic = std::stoull(m[1]);
        return run;
    };
    // A starved test daemon (a loaded machine) delivers only part of the capture, which shifts the
    // detector's time line against the wall clock; such a run says nothing about the probe.
    ProbeRun run = run_probe();
    for (int retry = 0; retry < 2 && run.result.exit_code == 0 && run.captured_mic <= 48000u * 9; ++retry) {
        std::fprintf(stderr, "capture starved (%llu samples); running again\n",
                     static_cast<unsigned long long>(run.captured_mic));
        run = run_probe();
    }
    const auto& result = run.result;
    const auto& played = run.played;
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
    // The detector's time line starts with the pipeline, just before capture runs: allow 1.5 s.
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
}  // namespace ql::audio_pipeline
