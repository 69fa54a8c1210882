// vad_probe: records the microphone and a loopback of an output device for a while, mixes
// them through the capture processing chain and the recording pipeline and prints every speech segment the detector finds.
//
//   vad_probe [--mic NAME] [--speaker NAME] [--seconds N] [--save FILE] [--ready-file FILE]
//
// Output (stdout), one line each:
//   READY
//   SEGMENT start_ms=<ms> end_ms=<ms> samples=<n>
//   SAVED samples=<n> seconds=<s> captured_mic=<n> captured_sys=<n>
// --save writes the saved mix as raw 32-bit float mono at 48 kHz.
// --ready-file gets the steady clock's nanoseconds once capture runs, so a caller can time its
// sounds against the detector's time line however long the start took.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/audio_stream_manager.h"
#include "audio/capture/capture_sink.h"
#include "audio_pipeline/audio_pipeline_manager.h"
#include "audio_processing/capture_recording_state.h"
#include "audio_processing/processing_chain.h"
#include "common/log.h"

namespace {

using namespace ql::audio;
using Clock = std::chrono::steady_clock;


struct Options {
    std::string mic;
    std::string speaker;
    double seconds = 10.0;
    std::string save;
    std::string ready_file;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (a == "--mic") o.mic = argv[++i];
        else if (a == "--speaker") o.speaker = argv[++i];
        else if (a == "--seconds") o.seconds = std::stod(argv[++i]);
        else if (a == "--save") o.save = argv[++i];
        else if (a == "--ready-file") o.ready_file = argv[++i];
        else return std::nullopt;
    }
    return o;
}

// The recording state as far as capture and the pipeline need it: always recording, never
// muted; capture sends through the pipeline's input sender.
class ProbeState final : public ql::audio_pipeline::PipelineRecordingState, public ql::audio_processing::CaptureRecordingState {
public:
    void set_audio_sender(ql::runtime::Sender<AudioChunk> sender) override {
        std::lock_guard lock(m_);
        sender_.emplace(std::move(sender));
    }
    std::optional<double> get_recording_duration() const override {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }
    std::optional<double> get_active_recording_duration() const override { return get_recording_duration(); }
    bool is_recording() const override { return true; }
    bool is_microphone_muted() const override { return false; }
    ql::Result<void> send_audio_chunk(AudioChunk chunk) override {
        (chunk.device_type == DeviceType::System ? captured_sys : captured_mic) += chunk.data.size();
        std::lock_guard lock(m_);
        if (!sender_) return ql::Error{ql::ErrorKind::Closed, "Audio pipeline not ready"};
        return sender_->send(std::move(chunk));
    }
    void report_error(ql::shared::AudioErrorKind) override {}
    void clear_sender() {
        std::lock_guard lock(m_);
        sender_.reset();
    }

    std::atomic<std::uint64_t> captured_mic{0};
    std::atomic<std::uint64_t> captured_sys{0};

private:
    mutable std::mutex m_;
    std::optional<ql::runtime::Sender<AudioChunk>> sender_;
    Clock::time_point started_ = Clock::now();
};

// Each stream's blocks go through the capture processing chain into the pipeline.
class ProbeSink final : public CaptureSink {
public:
    explicit ProbeSink(std::shared_ptr<ProbeState> state) : state_(std::move(state)) {}

    CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice> device, std::uint32_t sample_rate,
                                         std::uint16_t channels, DeviceType type) override {
        auto context = ql::audio_processing::configure_stream_processing(std::move(device), state_, sample_rate, channels, type);
        return [context](std::span<const float> samples) { ql::audio_processing::process_captured_audio(*context, samples); };
    }
    void set_stream_device(DeviceType, std::shared_ptr<const AudioDevice>) override {}
    void mark_stream_failed(DeviceType type) override {
        std::fprintf(stderr, "stream failed: %s\n", to_string(type));
    }
    void report_error(ql::shared::AudioErrorKind) override {}

private:
    std::shared_ptr<ProbeState> state_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: vad_probe [--mic NAME] [--speaker NAME] [--seconds N] [--save FILE] [--ready-file FILE]\n");
        return 2;
    }
    ql::log::set_max_level(ql::log::LevelFilter::Warn);

    auto state = std::make_shared<ProbeState>();
    auto [consumer_tx, consumer_rx] = ql::runtime::make_channel<AudioChunk>();
    auto [saver_tx, saver_rx] = ql::runtime::make_channel<AudioChunk>();
    ql::audio_pipeline::PipelineConfig config;
    config.consumer = std::make_shared<ql::audio_pipeline::ConsumerSlot>();
    config.consumer->sender.emplace(std::move(consumer_tx));
    const auto slot = config.consumer;
    config.recording_state = state;
    config.saver.emplace(std::move(saver_tx));
    config.microphone = {options->mic, DeviceConnectionType::Unknown};
    config.system = {options->speaker, DeviceConnectionType::Unknown};

    ql::audio_pipeline::AudioPipelineManager pipeline;
    if (auto started = pipeline.start(std::move(config)); !started) {
        std::fprintf(stderr, "pipeline: %s\n", started.error().message.c_str());
        return 1;
    }

    // Segments are printed as they come; the saved mix is gathered.
    std::thread printer([rx = std::move(consumer_rx)]() mutable {
        while (auto chunk = rx.receive()) {
            const double start = chunk->timestamp * 1000.0;
            const double end = start + static_cast<double>(chunk->data.size()) * 1000.0 / chunk->sample_rate;
            std::printf("SEGMENT start_ms=%.0f end_ms=%.0f samples=%zu\n", start, end, chunk->data.size());
            std::fflush(stdout);
        }
    });
    std::vector<float> saved;
    std::thread saver([&saved, rx = std::move(saver_rx)]() mutable {
        while (auto chunk = rx.receive()) saved.insert(saved.end(), chunk->data.begin(), chunk->data.end());
    });

    auto sink = std::make_shared<ProbeSink>(state);
    AudioStreamManager streams(sink);
    auto mic = std::make_shared<const AudioDevice>(AudioDevice{options->mic, AudioDeviceType::Input});
    auto speaker = std::make_shared<const AudioDevice>(AudioDevice{options->speaker, AudioDeviceType::Output});
    if (auto started = streams.start_audio_streams(mic, speaker); !started) {
        std::fprintf(stderr, "capture: %s\n", started.error().message.c_str());
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    if (!options->ready_file.empty()) {
        // Written under another name and renamed, so a reader never sees half a number.
        const std::string partial = options->ready_file + ".part";
        std::ofstream(partial) << std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      Clock::now().time_since_epoch()).count();
        std::rename(partial.c_str(), options->ready_file.c_str());
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options->seconds));

    // The recording's stop order: capture first, then the pipeline with its flush, then the consumer.
    (void)streams.stop_all_streams();
    state->clear_sender();
    (void)pipeline.force_flush();
    ql::audio_pipeline::AudioPipelineManager::detach_consumer(*slot);
    printer.join();
    saver.join();

    std::printf("SAVED samples=%zu seconds=%.3f captured_mic=%llu captured_sys=%llu\n", saved.size(),
                static_cast<double>(saved.size()) / ql::audio_processing::PIPELINE_SAMPLE_RATE,
                static_cast<unsigned long long>(state->captured_mic.load()),
                static_cast<unsigned long long>(state->captured_sys.load()));
    if (!options->save.empty()) {
        std::ofstream out(options->save, std::ios::binary);
        out.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size() * sizeof(float)));
    }
    return 0;
}
