// Peak resident memory of an offline recognition's preparation (decoding, the mono step and
// the speech detection with its speech kept in a temporary file, through the
// retranscription's own default steps) against the file's length: 48 kHz
// stereo WAV files of speech with pauses, 5 and 20 minutes long. The reference is the short
// file's peak; memory that stays bounded whatever the length has a ratio near 1, memory that
// grows with the file has a ratio near the ratio of the lengths (4).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_line.h"
#include "platform/process/child_process.h"
#include "retranscription/retranscription_pipeline.h"
#include "retranscription/speech_store.h"

namespace fs = std::filesystem;
namespace proc = ql::platform::process;

namespace {

bool run_tool(const std::string& program, std::vector<std::string> args) {
    auto r = proc::run_child({program, std::move(args)});
    return r && r->success();
}

// A field of /proc/self/status in MiB ("VmHWM", "VmRSS").
double status_mib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0.0;
}

// Starts a new peak: the kernel sets the high-water mark back to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak above what was resident before, in MiB; negative when the preparation failed.
double prepare_peak_mib(const fs::path& file) {
    reset_peak();
    const double before = status_mib("VmRSS");
    {
        const auto services = ql::retranscription::PipelineServices::defaults();
        auto decoded = services.decode(file.string());
        if (!decoded) return -1;
        auto mono = decoded->mono();
        if (!mono) return -1;
        // The speech found goes to a temporary file as the job keeps it.
        ql::retranscription::SpeechStore speech(file.parent_path());
        ql::vad::VadProgressContext progress{
            {}, nullptr, [&speech](ql::vad::VadSegment& seg) { speech.add(std::exchange(seg.samples, {})); }};
        auto segments = services.detect(*mono, decoded->sample_rate, 800, std::pair{0.35f, 0.25f}, progress);
        if (!segments || segments->empty()) return -1;
    }
    return status_mib("VmHWM") - before;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "ql-retranscription-memory-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path passage = dir / "passage.wav";
    if (!run_tool("/usr/bin/espeak-ng",
                  {"-m", "-w", passage.string(),
                   "<speak>Good morning everyone, let us start with the quarterly numbers.<break time=\"1500ms\"/>"
                   "Sales grew in every region except the north.<break time=\"3s\"/></speak>"})) {
        std::fprintf(stderr, "cannot make the passage\n");
        return 1;
    }
    const int minutes[] = {5, 20};
    double peaks[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const fs::path file = dir / ("meeting-" + std::to_string(minutes[i]) + "min.wav");
        if (!run_tool("/usr/bin/ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", passage.string(), "-t",
                                          std::to_string(minutes[i] * 60), "-ar", "48000", "-ac", "2", "-c:a",
                                          "pcm_s16le", "-y", file.string()})) {
            std::fprintf(stderr, "cannot make the %d-minute file\n", minutes[i]);
            return 1;
        }
        // The first run also loads the detector's model and the codecs once for the process.
        if (i == 0 && prepare_peak_mib(file) < 0) {
            std::fprintf(stderr, "the warm-up preparation failed\n");
            return 1;
        }
        peaks[i] = prepare_peak_mib(file);
        fs::remove(file);
        if (peaks[i] < 0) {
            std::fprintf(stderr, "the %d-minute preparation failed\n", minutes[i]);
            return 1;
        }
        ql::bench::print_bench("retranscription.prepare_peak_rss_" + std::to_string(minutes[i]) + "min", peaks[i],
                               "MiB");
    }
    ql::bench::print_bench("retranscription.prepare_peak_rss_growth_20min_vs_5min", peaks[1], "MiB", peaks[0],
                           "ratio<=1.2");
    fs::remove_all(dir);
    return 0;
}
