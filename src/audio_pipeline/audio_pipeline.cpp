/*
 * Takes captured chunks from a channel, buffers them by source and mixes them into windows.
 * process_window sends a mixed window through the speech detector, or straight on at 16 kHz in
 * streaming mode, and then gives the unconverted window to the saver. Detector segments that are
 * long enough reach the consumer through deliver. A flush signal empties the buffer and the
 * detector while the pipeline keeps running; finish does the same at the end. The shared
 * VAD_SPEECH_ACTIVE flag is updated along the way and cleared last.
 */
#include "audio_pipeline/audio_pipeline.h"

#include <cmath>

#include "audio_processing/resampler.h"
#include "audio_processing/speech_activity.h"
#include "common/log.h"

namespace ql::audio_pipeline {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";

// Something thrown that is not a std::exception carries no readable text, so it gets a fixed one.
std::string panic_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown panic";
    }
}

}  // namespace

VadFactory default_vad_factory() {
    return [](std::uint32_t rate) {
        return vad::VadProcessor::create(rate, PIPELINE_VAD_REDEMPTION_MS, PIPELINE_VAD_POSITIVE,
                                         PIPELINE_VAD_NEGATIVE);
    };
}

// Fills in a missing detector factory and consumer slot, so the rest of the class can use both
// without checking. The detector is built before the pipeline object, so a failure leaves no
// half-made pipeline behind.
Result<std::unique_ptr<AudioPipeline>> AudioPipeline::create(PipelineConfig config) {
    if (config.sample_rate == 0) return Error{ErrorKind::InvalidInput, "pipeline sample rate must not be 0"};
    if (!config.make_vad) config.make_vad = default_vad_factory();
    if (!config.consumer) config.consumer = std::make_shared<ConsumerSlot>();
    log_info(LOG_TARGET, "🎛️ AudioPipeline initializing with device characteristics:");
    log_info(LOG_TARGET, "   Mic: '{}' ({}) - Buffer: {}", config.microphone.name, to_string(config.microphone.kind),
             audio::describe_buffer_durations(config.microphone.kind));
    log_info(LOG_TARGET, "   System: '{}' ({}) - Buffer: {}", config.system.name, to_string(config.system.kind),
             audio::describe_buffer_durations(config.system.kind));
    auto vad = config.make_vad(config.sample_rate);
    if (!vad) {
        log_error(LOG_TARGET, "Failed to create VAD processor: {}", vad.error().message);
        return Error{vad.error().kind, fmt::format("VAD processor creation failed: {}", vad.error().message)};
    }
    log_info(LOG_TARGET, "VAD-driven pipeline: VAD segments will be sent directly to Whisper (no time-based accumulation)");
    return std::unique_ptr<AudioPipeline>(new AudioPipeline(std::move(config), std::move(*vad)));
}

// The members after config_ read from it, not from the parameter, which has been moved from by
// then; config_ must therefore stay declared first. The clock is held as a plain pointer and has
// to outlive the pipeline.
AudioPipeline::AudioPipeline(PipelineConfig config, vad::VadProcessor vad)
    : config_(std::move(config)), vad_(std::move(vad)), ring_(config_.sample_rate), batch_(*config_.clock) {
    log_info(LOG_TARGET, "🔊 Ring buffer initialized: window={}ms ({} samples), max={}ms ({} samples)", 600,
             ring_.window(), 4800, ring_.limit());
    ring_.set_present(audio::DeviceType::Microphone, config_.microphone.present);
    ring_.set_present(audio::DeviceType::System, config_.system.present);
    // Both timers start now, so the first level line and the first lag warning wait for a full
    // interval.
    level_log_at_ = lag_check_at_ = config_.clock->now();
}

void AudioPipeline::run(runtime::Receiver<audio::AudioChunk> input, std::stop_token stop) {
    if (config_.streaming_mode)
        log_info(LOG_TARGET, "R-ARO mode: VAD bypassed - sending continuous mixed audio directly");
    else
        log_info(LOG_TARGET, "VAD-driven audio pipeline started - segments sent in real-time based on speech detection");
    for (;;) {
        if (stop.stop_requested()) {
            log_warn(LOG_TARGET, "Audio pipeline cancelled with its input still open");
            break;
        }
        // The short wait bounds how long a stop request goes unnoticed while no audio arrives. A
        // timeout is not the end of the input; only a closed channel is.
        auto got = input.receive_for(std::chrono::milliseconds(50), *config_.clock);
        if (got.timed_out()) continue;
        if (got.closed()) break;
        handle(std::move(*got));
    }
    finish();
}

void AudioPipeline::handle(audio::AudioChunk chunk) {
    // Flush signals travel in the same channel as the audio, so audio queued before one is handled
    // first. They are not counted as chunks and do not change last_timestamp_.
    if (audio::is_flush_signal(chunk)) {
        log_info(LOG_TARGET, "📥 Received FLUSH signal #{} - flushing VAD processor", audio::flush_signal_number(chunk));
        flush();
        return;
    }
    ++chunks_received_;
    last_timestamp_ = chunk.timestamp;
    const auto now = config_.clock->now();

    // Lag is the recorded time less this chunk's timestamp: 63.5 s recorded while handling audio
    // from 60.0 s is 3.5 s, which passes the default limit of 3. The timer restarts only when a
    // warning is written, so with little lag the check runs on each chunk, and a lasting backlog
    // warns once per interval.
    if (config_.recording_state && now - lag_check_at_ >= config_.lag_check_interval) {
        if (auto duration = config_.recording_state->get_recording_duration()) {
            const double lag = *duration - chunk.timestamp;
            if (lag >= config_.lag_warn_seconds) {
                lag_check_at_ = now;
                log_warn(LOG_TARGET,
                         "⚠️ 音频处理积压 {:.1f}s（已采集 {:.1f}s，正在处理 {:.1f}s 处的音频）——实时字幕会落后同样多；通常是本地模型（识别/翻译）同时占用 CPU 导致",
                         lag, *duration, chunk.timestamp);
            }
        }
    }

    // Guards the two divisions below. A chunk that fails this test is left out of the statistics
    // but is still pushed to the ring buffer.
    if (!chunk.data.empty() && chunk.sample_rate != 0) {
        float sum = 0.0f;
        for (float x : chunk.data) sum += std::fabs(x);
        batch_.send(ChunkStats{now, chunk.chunk_id, chunk.data.size(),
                               static_cast<double>(chunk.data.size()) / chunk.sample_rate * 1000.0,
                               sum / static_cast<float>(chunk.data.size())});
    }

    // A stream's chunks are numbered from 0: the first one starts the stream's own time line.
    ring_.push_samples(chunk.device_type, chunk.data, chunk.handed_over_at, chunk.chunk_id == 0);
    while (auto pair = ring_.mix_sources()) process_window(mix_window(pair->first, pair->second), chunk.timestamp);
}

// Handles one mixed window. The detector or the resampler sees it first and the saver takes it
// last, because saving moves the samples away.
void AudioPipeline::process_window(std::vector<float> mixed, double timestamp) {
    const auto now = config_.clock->now();
    // An empty window would make the mean below divide by 0.
    if (now - level_log_at_ >= config_.level_log_interval && !mixed.empty()) {
        level_log_at_ = now;
        double squares = 0.0;
        float peak = 0.0f;
        for (float x : mixed) {
            squares += static_cast<double>(x) * x;
            if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
        }
        const double rms = std::sqrt(squares / static_cast<double>(mixed.size()));
        if (config_.streaming_mode)
            log_info(LOG_TARGET, "🎚️ Mixed audio → R-ARO: RMS={:.6f}, Peak={:.6f}, samples={}", rms, peak, mixed.size());
        else
            log_info(LOG_TARGET, "🎚️ Mixed audio → VAD: RMS={:.6f}, Peak={:.6f}, samples={}", rms, peak, mixed.size());
    }

    if (config_.streaming_mode) {
        audio_processing::VAD_SPEECH_ACTIVE.store(false);
        auto at16k = audio_processing::resample_audio(mixed, config_.sample_rate, 16000);
        if (at16k) {
            // mixed_samples_ does not include this window yet, so the position is where the window
            // starts: after two 600 ms windows at 48,000 Hz it is 57,600 / 48,000 = 1.2 s. A
            // window that could not be converted is still counted further down, so later positions
            // stay right.
            const double position = static_cast<double>(mixed_samples_) / config_.sample_rate;
            if (deliver(audio::AudioChunk{std::move(*at16k), timestamp, chunks_sent_, 16000, audio::DeviceType::Microphone,
                                          position}))
                ++chunks_sent_;
        } else {
            log_warn(LOG_TARGET, "Window not converted to 16 kHz, not sent: {}", at16k.error().message);
        }
    } else {
        // Stays empty when the detector throws, which separates three cases: segments, an error it
        // reported, and an exception.
        std::optional<Result<std::vector<vad::VadSegment>>> outcome;
        std::string panic;
        try {
            outcome.emplace(vad_->process(mixed));
        } catch (...) {
            panic = panic_text(std::current_exception());
        }
        if (outcome && !*outcome) {
            log_warn(LOG_TARGET, "VAD processing error: {}", outcome->error().message);
        } else if (outcome) {
            send_segments(std::move(**outcome), false);
        } else {
            log_error(LOG_TARGET, "🛑 VAD PANIC CAUGHT: {} — resetting VAD processor to recover", panic);
            audio_processing::VAD_SPEECH_ACTIVE.store(false);
            // After an exception the detector's inner state cannot be relied on, so a new one
            // replaces it. If that cannot be built, the old one stays, so vad_ is never empty when
            // it is used below.
            auto rebuilt = config_.make_vad(config_.sample_rate);
            if (rebuilt) vad_.emplace(std::move(*rebuilt));
            else log_error(LOG_TARGET, "Failed to re-create VAD processor: {}", rebuilt.error().message);
        }
        audio_processing::VAD_SPEECH_ACTIVE.store(vad_->in_speech());
    }

    // Counted before the move below empties `mixed`, and counted whatever the detector or the
    // consumer did with the window.
    mixed_samples_ += mixed.size();
    // The saved recording never depends on the detector.
    if (config_.saver)
        (void)config_.saver->send(audio::AudioChunk{std::move(mixed), timestamp, chunks_sent_, config_.sample_rate,
                                             audio::DeviceType::Microphone});
}

void AudioPipeline::send_segments(std::vector<vad::VadSegment> segments, bool final) {
    for (auto& segment : segments) {
        const double ms = segment.end_ms - segment.start_ms;
        const std::size_t n = segment.samples.size();
        // At 16 kHz, 800 samples are 50 ms, so 799 are dropped and 800 are sent. The test uses the
        // sample count; the milliseconds are just for the log.
        if (n >= MIN_SEGMENT_SAMPLES) {
            if (final) log_info(LOG_TARGET, "📤 Sending final VAD segment to Whisper: {:.1f}ms duration, {} samples", ms, n);
            else log_info(LOG_TARGET, "📤 Sending VAD segment: {:.1f}ms, {} samples", ms, n);
            send_segment(std::move(segment));
        } else if (final) {
            log_info(LOG_TARGET, "⏭️ Skipping short final segment: {:.1f}ms ({} samples < 800)", ms, n);
        } else {
            log_debug(LOG_TARGET, "⏭️ Dropping short VAD segment: {:.1f}ms ({} samples < 800)", ms, n);
        }
    }
}

// The chunk's timestamp is the segment's start as the detector gives it, in seconds: 2,400 ms
// becomes 2.4. The number advances only when the consumer took the chunk, so a refused one leaves
// no gap in the sequence.
void AudioPipeline::send_segment(vad::VadSegment segment) {
    const double timestamp = segment.start_ms / 1000.0;
    if (deliver(audio::AudioChunk{std::move(segment.samples), timestamp, chunks_sent_, 16000, audio::DeviceType::Microphone}))
        ++chunks_sent_;
}

bool AudioPipeline::deliver(audio::AudioChunk chunk) { return send_to_consumer(*config_.consumer, std::move(chunk)); }

void AudioPipeline::flush() {
    log_info(LOG_TARGET, "Flushing remaining audio from pipeline (processed {} chunks)", chunks_received_);
    // Leftover windows have no capture chunk of their own, so they carry the timestamp of the last
    // chunk received, or 0 if there was none. They go through process_window like full ones and
    // are therefore saved too.
    while (auto pair = ring_.take_remaining())
        process_window(mix_window(pair->first, pair->second), last_timestamp_);
    std::optional<Result<std::vector<vad::VadSegment>>> outcome;
    std::string panic;
    try {
        outcome.emplace(vad_->flush());
    } catch (...) {
        panic = panic_text(std::current_exception());
    }
    // An exception here costs the final segments but does not end the pipeline, and unlike in
    // process_window the detector is kept.
    if (!outcome) {
        log_error(LOG_TARGET, "🛑 VAD FLUSH PANIC CAUGHT: {} — continuing without final segments", panic);
    } else if (!*outcome) {
        log_warn(LOG_TARGET, "Failed to flush VAD processor: {}", outcome->error().message);
    } else {
        send_segments(std::move(**outcome), true);
    }
    // In streaming mode the detector is given no audio, so its state says nothing about speech and
    // the flag is left alone.
    if (!config_.streaming_mode) audio_processing::VAD_SPEECH_ACTIVE.store(vad_->in_speech());
}

void AudioPipeline::finish() {
    log_info(LOG_TARGET, "Audio pipeline: sender closed after processing {} chunks", chunks_received_);
    // The tail of the recording (less than a window per source) is mixed, saved and searched
    // for speech rather than discarded.
    flush();
    // Has to follow flush, which may set the flag again from the detector's state; otherwise other
    // readers could see speech as active after the recording has ended.
    audio_processing::VAD_SPEECH_ACTIVE.store(false);
    log_info(LOG_TARGET, "VAD-driven audio pipeline ended");
}

}  // namespace ql::audio_pipeline
