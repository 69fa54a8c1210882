/*
 * Takes blocks from a capture stream to the recording pipeline. Configuration builds a context
 * holding the stream's settings, an optional resampler and, for a microphone, the optional
 * enhancement stages; a stage that cannot be built is left out with a warning. Each captured block
 * is then mixed to mono, silenced if muted, published to the level meters, brought to the pipeline
 * rate, enhanced if it comes from the microphone, and sent. The context carries filter history and
 * the chunk counter from block to block, so blocks of one stream must arrive in order.
 */
#include "audio_processing/processing_chain.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio_processing/audio_processing_flags.h"
#include "audio/devices/device_type_detection.h"
#include "audio_processing/level_tap.h"
#include "audio_processing/resampler.h"
#include "audio_processing/signal_level.h"
#include "audio_processing/skip_audio_enhancement.h"
#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::audio_processing";
constexpr float HIGH_PASS_CUTOFF_HZ = 80.0f;
constexpr std::uint32_t DETECTION_BUFFER_SIZE = 512;
constexpr std::size_t SUPPRESSOR_BACKLOG_WARN = 1000;
constexpr std::size_t SUPPRESSOR_MISMATCH_WARN = 50;

// Fills only the stages that are switched on and could be created. enhance_microphone tests each
// one for presence, so a failure here costs that one effect and not the recording.
void configure_microphone(StreamProcessingContext& c, const std::string& name) {
    if (audio_processing::is_agc_enabled()) {
        c.agc.stage.emplace();
        log_info(LOG_TARGET, "✅ AGC processor initialized for microphone '{}' (target: {:.3} RMS, max gain: {:.1}x)", name,
                 c.agc.stage->target_rms, c.agc.stage->max_gain);
    } else {
        log_info(LOG_TARGET, "ℹ️ AGC processor DISABLED for microphone '{}' (flag: is_agc_enabled=false)", name);
    }

    // This switch overrides the RNNoise flag but touches only the suppressor; gain control,
    // high-pass and normalizer are set up regardless of it.
    const bool skip = skip_audio_enhancement();
    if (skip) log_warn(LOG_TARGET, "⚠️ QUORUMLANE_SKIP_AUDIO_ENHANCEMENT is set — skipping all denoising");
    log_info(LOG_TARGET, "ℹ️ GTCRN disabled — using RNNoise lightweight denoiser (10-15 dB) for microphone '{}'", name);

    if (skip) {
        log_warn(LOG_TARGET, "   Skipping RNNoise: disabled by QUORUMLANE_SKIP_AUDIO_ENHANCEMENT");
    } else if (audio_processing::is_rnnoise_enabled()) {
        auto suppressor = init_rnnoise(PIPELINE_SAMPLE_RATE);
        if (!suppressor) {
            log_warn(LOG_TARGET, "⚠️ Failed to create noise suppressor: {}, continuing without noise suppression",
                     suppressor.error().message);
        } else {
            c.suppressor.stage.emplace(std::move(*suppressor));
            log_info(LOG_TARGET, "✅ RNNoise noise suppression ENABLED for microphone '{}' (10-15 dB reduction)", name);
        }
    } else {
        log_info(LOG_TARGET, "ℹ️ RNNoise noise suppression DISABLED for microphone '{}' (flag: is_rnnoise_enabled=false)",
                 name);
        log_info(LOG_TARGET, "   Whisper handles noise well internally - RNNoise is optional");
    }

    // Unlike the other stages, the high-pass filter depends on no flag.
    c.high_pass.stage.emplace(static_cast<float>(PIPELINE_SAMPLE_RATE), HIGH_PASS_CUTOFF_HZ);
    log_info(LOG_TARGET, "✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)", name);

    // The meter is created for one channel because blocks are already mono when they reach it.
    if (audio_processing::is_ebu_enabled()) {
        auto normalizer = LoudnessNormalizer::create(1, PIPELINE_SAMPLE_RATE);
        if (!normalizer) {
            log_warn(LOG_TARGET, "⚠️ Failed to create normalizer for microphone: {}, normalization disabled",
                     normalizer.error().message);
        } else {
            c.normalizer.stage.emplace(std::move(*normalizer));
            log_info(LOG_TARGET, "✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 LUFS)", name);
        }
    } else {
        log_info(LOG_TARGET, "ℹ️ EBU R128 normalization DISABLED for microphone '{}' (flag: is_ebu_enabled=false)", name);
    }
}

// Steps of the chain that only run on the microphone's converted block.
std::vector<float> enhance_microphone(StreamProcessingContext& c, std::vector<float> block, std::uint64_t counter) {
    // The high-pass runs first, so rumble below the cutoff is reduced before gain control and the
    // loudness meter see the signal. Each stage is used under its own mutex, held only for that
    // step.
    if (c.high_pass.present()) {
        std::lock_guard lock(c.high_pass.mutex);
        c.high_pass.stage->process_in_place(block);
    }
    if (c.agc.present()) {
        std::lock_guard lock(c.agc.mutex);
        c.agc.stage->process_in_place(block);
    }
    // The flag is read again for each block, so a suppressor that was built is bypassed while the
    // flag is off.
    if (audio_processing::is_rnnoise_enabled() && c.suppressor.present()) {
        std::lock_guard lock(c.suppressor.mutex);
        const std::size_t in = block.size();
        // The block can change length here, because only whole 480-sample frames come back. With
        // nothing pending, 512 samples in give 480 out and leave 32; with 448 pending, the same
        // input gives 960 and leaves none.
        block = denoise_frames(*c.suppressor.stage, block);
        // The counter is the id the next chunk will get, so health is logged about once in 100
        // chunks. Length and RMS describe the denoised block, while in was saved before it was
        // replaced.
        if (counter % 100 == 0) {
            const std::size_t out = block.size();
            const std::size_t delta = in > out ? in - out : out - in;
            const std::size_t pending = c.suppressor.stage->pending();
            log_debug(LOG_TARGET, "🔇 RNNoise health: in={}, out={}, delta={}, buffered={}, RMS={:.4}", in, out, delta,
                      pending, block_rms(block));
            if (pending > SUPPRESSOR_BACKLOG_WARN)
                log_warn(LOG_TARGET, "⚠️ RNNoise accumulating samples: {} buffered (potential latency issue!)", pending);
            if (delta > SUPPRESSOR_MISMATCH_WARN)
                log_warn(LOG_TARGET, "⚠️ RNNoise length mismatch: input={} output={} (delta={})", in, out, delta);
        }
    }
    // Runs last so that the peak limiter acts on the final signal; a stage added after it could
    // push samples above the ceiling again.
    if (c.normalizer.present()) {
        std::lock_guard lock(c.normalizer.mutex);
        block = apply_loudness_normalization(*c.normalizer.stage, block);
        // The suppressor returns an empty block while it is still filling a frame, and then there
        // is no level to report.
        if (counter % 200 == 0 && !block.empty())
            log_debug(LOG_TARGET, "🎤 After normalization chunk {}: RMS={:.4}, Peak={:.4}", counter, block_rms(block),
                      block_peak(block));
    }
    return block;
}

void zero(std::vector<float>& block) { std::fill(block.begin(), block.end(), 0.0f); }

// Conversion to the pipeline rate; nothing when the block waits in the resampler's buffer or
// could not be converted (audio at the wrong rate is never sent).
std::optional<std::vector<float>> to_pipeline_rate(StreamProcessingContext& c, std::vector<float> mono) {
    // Measured before conversion, for the comparison in the log below.
    const float input_rms = block_rms(mono);
    if (c.resampler) {
        // There are three outcomes. Any output is returned, even if a later block in the same call
        // failed. No output without an error means the samples are waiting for a full block. No
        // output with an error falls through to the one-off conversion of this call's samples.
        auto converted = c.resampler->process_buffered(mono);
        if (!converted.ok) log_warn(LOG_TARGET, "⚠️ Persistent resampler processing failed: {}", converted.error);
        if (!converted.samples.empty()) {
            const std::uint64_t counter = c.chunk_counter.load();
            if (counter % 100 == 0) {
                log_info(LOG_TARGET, "🔄 [{}] Persistent buffered resampler: {}Hz → {}Hz (ratio: {:.2}x)",
                         to_string(c.device_type), c.sample_rate, PIPELINE_SAMPLE_RATE,
                         static_cast<double>(PIPELINE_SAMPLE_RATE) / c.sample_rate);
                // Silent input is reported as 100 percent, which avoids dividing by zero. An input
                // RMS of 0.10 and an output RMS of 0.09 give 90 percent. The figure is
                // approximate, since the output may include samples from earlier calls.
                const double preserved = input_rms > 0.0f ? block_rms(converted.samples) / input_rms * 100.0 : 100.0;
                log_info(LOG_TARGET, "   Chunk {}: {} → {} samples, RMS preservation: {:.1}%, buffer: {}", counter,
                         mono.size(), converted.samples.size(), preserved, c.resampler->buffered());
            }
            return std::move(converted.samples);
        }
        if (converted.ok) return std::nullopt;
    }
    // Reached when no persistent resampler could be created, or when it failed without output.
    auto converted = resample_audio(mono, c.sample_rate, PIPELINE_SAMPLE_RATE);
    if (!converted) {
        log_warn(LOG_TARGET, "⚠️ [{}] Block dropped: {}", to_string(c.device_type), converted.error().message);
        return std::nullopt;
    }
    return std::move(*converted);
}

// Relies on the caller having checked that recording_state is set. The converted flag decides
// which rate labels the chunk, so it must match what was done to the block; delivered_samples is
// used only for the log.
void send(StreamProcessingContext& c, std::vector<float> block, bool converted, std::size_t delivered_samples) {
    audio::AudioChunk chunk;
    chunk.data = std::move(block);
    // fetch_add returns the old value, so ids go up by one per attempt. A chunk that fails to send
    // still uses up its id, and the receiver may see gaps.
    chunk.chunk_id = c.chunk_counter.fetch_add(1);
    // When no duration is available, the timestamp falls back to 0.0 and the hand-over time to
    // -1.0, a value no real duration can have.
    chunk.timestamp = c.recording_state->get_recording_duration().value_or(0.0);
    chunk.handed_over_at = c.recording_state->get_active_recording_duration().value_or(-1.0);
    chunk.sample_rate = converted ? PIPELINE_SAMPLE_RATE : c.sample_rate;
    chunk.device_type = c.device_type;
    // The id is copied out first because the chunk is moved into the call.
    const std::uint64_t id = chunk.chunk_id;
    auto sent = c.recording_state->send_audio_chunk(std::move(chunk));
    if (sent) {
        log_debug(LOG_TARGET, "Sent audio chunk {} ({} samples)", id, delivered_samples);
        return;
    }
    // Failures are told apart by words in the message, so rewording those errors changes what
    // happens here. A pipeline that is not ready is only logged at debug level and not reported as
    // an error.
    const std::string& text = sent.error().message;
    if (text.find("Audio pipeline not ready") != std::string::npos) {
        log_debug(LOG_TARGET, "Audio pipeline not ready yet, skipping chunk {}", id);
        return;
    }
    log_warn(LOG_TARGET, "Failed to send audio chunk: {}", text);
    shared::AudioErrorKind kind = shared::AudioErrorKind::ProcessingFailed;
    // The closed channel is tested before "full", so a message containing both counts as closed.
    // Other texts stay ProcessingFailed.
    if (text.find("channel closed") != std::string::npos)
        kind = shared::AudioErrorKind::ChannelClosed;
    else if (text.find("full") != std::string::npos)
        kind = shared::AudioErrorKind::BufferOverflow;
    c.recording_state->report_error(kind);
}
}  // namespace

std::shared_ptr<StreamProcessingContext> configure_stream_processing(std::shared_ptr<const audio::AudioDevice> device,
                                                                     std::shared_ptr<CaptureRecordingState> recording_state,
                                                                     std::uint32_t sample_rate, std::uint16_t channels,
                                                                     audio::DeviceType device_type) {
    auto c = std::make_shared<StreamProcessingContext>();
    c->device = std::move(device);
    c->recording_state = std::move(recording_state);
    c->sample_rate = sample_rate;
    c->channels = channels;
    c->device_type = device_type;
    c->needs_resampling = sample_rate != PIPELINE_SAMPLE_RATE;
    // A null device is accepted and gives an empty name.
    const std::string name = c->device ? c->device->name : std::string();
    const char* type_text = to_string(device_type);
    // The classification goes into the log lines only; the choice of stages below depends on
    // device_type.
    const char* classification = to_string(audio::detect_device_type(name, DETECTION_BUFFER_SIZE, sample_rate));

    // Output rate over input rate: 96000 Hz gives 0.5 and 44100 Hz about 1.088. A rate of 0 gives
    // 0.0 instead of a division by zero, and PersistentResampler::create then refuses that ratio.
    const double ratio = sample_rate ? static_cast<double>(PIPELINE_SAMPLE_RATE) / sample_rate : 0.0;
    if (c->needs_resampling) {
        log_warn(LOG_TARGET, "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
        log_warn(LOG_TARGET, "🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)", type_text, name,
                 classification, sample_rate, PIPELINE_SAMPLE_RATE);
        log_warn(LOG_TARGET, "🔄 Automatic resampling will be applied: {} Hz → {} Hz", sample_rate, PIPELINE_SAMPLE_RATE);
        log_info(LOG_TARGET, "   Resampling strategy: {}", strategy_for_ratio(ratio).description);
    } else {
        log_info(LOG_TARGET, "✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)", type_text, name,
                 classification, PIPELINE_SAMPLE_RATE);
    }

    if (device_type == audio::DeviceType::System)
        log_info(LOG_TARGET, "ℹ️ System audio '{}' captured raw (no enhancement)", name);
    else
        configure_microphone(*c, name);

    // Created for one channel because process_captured_audio mixes down before converting. On
    // failure the optional stays empty and to_pipeline_rate uses its one-off conversion.
    if (c->needs_resampling) {
        auto resampler = PersistentResampler::create(ratio, PERSISTENT_BLOCK_FRAMES, 1);
        if (!resampler) {
            log_warn(LOG_TARGET, "⚠️ Failed to create persistent resampler: {}, will use fallback",
                     resampler.error().message);
        } else {
            c->resampler.emplace(std::move(*resampler));
            log_info(LOG_TARGET, "✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, chunk_size={})", name,
                     sample_rate, PIPELINE_SAMPLE_RATE, PERSISTENT_BLOCK_FRAMES);
            log_info(LOG_TARGET, "   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, etc.)");
        }
    }
    return c;
}

// Call once per captured block. Blocks that arrive while nothing is being recorded are dropped
// before any level, buffer or counter changes.
void process_captured_audio(StreamProcessingContext& c, std::span<const float> interleaved) {
    if (!c.recording_state || !c.recording_state->is_recording()) return;
    const bool microphone = c.device_type == audio::DeviceType::Microphone;

    // A stream with fewer than two channels is copied, because later steps overwrite the samples
    // and the caller's span is read-only.
    std::vector<float> mono = c.channels >= 2 ? downmix_to_mono(interleaved, c.channels)
                                              : std::vector<float>(interleaved.begin(), interleaved.end());
    // Muting replaces the sound with zeros instead of dropping the block, so chunks keep flowing.
    // Doing it here means the meters, the sample tap and the resampler also receive silence.
    if (microphone && !mono.empty() && c.recording_state->is_microphone_muted()) zero(mono);

    // Published before conversion because that step may return early while samples wait for a full
    // block. The meters therefore follow every non-empty block, at the device's own rate and
    // without enhancement.
    if (!mono.empty()) {
        publish_pipeline_level(c.device_type, block_rms(mono), block_peak(mono));
        push_level_tap_samples(c.sample_rate, mono);
    }

    bool converted = false;
    if (c.needs_resampling) {
        auto at_rate = to_pipeline_rate(c, std::move(mono));
        // Nothing is sent and no id is used; samples held by the resampler come out with a later
        // block.
        if (!at_rate) return;
        mono = std::move(*at_rate);
        converted = true;
    }

    if (microphone) {
        // The mute state is read a second time, and a muted block bypasses the enhancement stages,
        // whose filters and gains keep the state they had.
        if (c.recording_state->is_microphone_muted()) {
            zero(mono);  // the resampler may still carry sound from before the mute
        } else {
            mono = enhance_microphone(c, std::move(mono), c.chunk_counter.load());
        }
    }
    // The size passed for the log is that of the interleaved input: a stereo block of 512 frames
    // is logged as 1024 samples.
    send(c, std::move(mono), converted, interleaved.size());
}

}  // namespace ql::audio_processing
