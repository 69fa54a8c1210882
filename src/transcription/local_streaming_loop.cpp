/*
 * Feeds live audio to a streaming recogniser and hands its whole text so far to the flow that cuts
 * it into lines. The run function owns the loop object and sorts each turn: a received chunk goes
 * to on_chunk, the channel's closing to on_input_end, a passed deadline to on_timer, whose true
 * ends the run. The three handlers share the stream and the flow without locks, so they must stay
 * on one thread. Once the end of input is marked, turns grow longer and on_timer starts to check
 * the final deadline.
 */
#include "transcription/local_streaming_loop.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "audio_processing/resampler.h"
#include "common/log.h"
#include "transcription/task_handle.h"
#include "transcription/live_transcription.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/x_asr_provider.h"
#include "transcription/voice_rms.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::transcription::local_streaming";
constexpr std::uint32_t LOCAL_STREAM_RATE = 16000;


}  // namespace

Result<std::unique_ptr<LocalStreamingLoop>> LocalStreamingLoop::start(dispatch::AppHandle& app,
                                                                      const XAsrProvider& provider,
                                                                      const runtime::Clock& clock,
                                                                      FlowTranslation translation) {
    log_info(LOG_TARGET, "🎙️ R-ARO local streaming started (model {})", provider.model());
    if (!provider.engine() || !provider.engine()->recognizer)
        return Error{ErrorKind::Internal, "R-ARO engine has no recognizer"};
    auto stream = provider.engine()->recognizer->create_stream();
    if (!stream) return std::move(stream).error();
    return std::make_unique<LocalStreamingLoop>(app, std::move(*stream), clock, std::move(translation));
}

// The idle clock starts at construction, so timer turns read results for the first two seconds
// even if no chunk has come yet.
LocalStreamingLoop::LocalStreamingLoop(dispatch::AppHandle& app,
                                       std::unique_ptr<platform::sherpa_onnx::OnlineStream> stream,
                                       const runtime::Clock& clock, FlowTranslation translation)
    : app_(&app),
      clock_(&clock),
      stream_(std::move(stream)),
      flow_(clock, std::move(translation)),
      last_audio_at_(clock.now()) {}

runtime::Duration LocalStreamingLoop::turn_interval() const {
    return input_done_ ? LOCAL_DRAIN_INTERVAL : LOCAL_TURN_INTERVAL;
}

// None means no stream or no readable result, while an empty string is a real result without
// words; on_input_end passes the latter on, the other callers drop it.
std::optional<std::string> LocalStreamingLoop::read_text() const {
    if (!stream_) return std::nullopt;
    return result_text(stream_->result_json());
}

void LocalStreamingLoop::on_chunk(const audio::AudioChunk& chunk) {
    // Declared outside the branch because `samples` may point into it until the method ends; a
    // chunk already at 16 kHz is used in place without a copy.
    std::vector<float> converted;
    std::span<const float> samples = chunk.data;
    if (chunk.sample_rate != LOCAL_STREAM_RATE) {
        auto r = audio_processing::resample_audio(chunk.data, chunk.sample_rate, LOCAL_STREAM_RATE);
        // A failed conversion (logged there) passes the samples on unchanged.
        converted = r ? std::move(*r) : chunk.data;
        samples = converted;
    }
    if (stream_) stream_->accept_waveform(static_cast<std::int32_t>(LOCAL_STREAM_RATE), samples);
    last_audio_at_ = clock_->now();

    flow_.note_audio(samples, LOCAL_STREAM_RATE, chunk.position);
    // An empty chunk renews last_audio_at_ but leaves the flow's audio and voice times alone. A
    // voiced chunk at timestamp 5.0 followed by a quiet one at 5.6 leaves the two times 0.6 apart,
    // which is how silence shows.
    if (!chunk.data.empty()) {
        flow_.audio_time = chunk.timestamp;
        if (voice_rms(samples) > LOCAL_VOICE_RMS) flow_.last_voice_time = chunk.timestamp;
    }
    if (auto text = read_text(); text && !text->empty()) flow_.on_result(*app_, *text, true, false);
}

void LocalStreamingLoop::on_input_end() {
    // A second call must not push the deadline back or finish the stream twice.
    if (input_done_) return;
    input_done_ = true;
    final_deadline_ = clock_->now() + LOCAL_FINAL_WAIT;
    if (stream_) stream_->input_finished();
    // The last result goes in even when empty.
    if (auto text = read_text()) flow_.on_result(*app_, *text, true, false);
    log_info(LOG_TARGET, "🎙️ R-ARO audio input finished, waiting for final results");
}

bool LocalStreamingLoop::on_timer() {
    const auto now = clock_->now();
    // With the last chunk at 10.0 s, a turn at 11.9 s still reads and one at 12.0 s does not.
    // After the end of input the limit is waived, so late results are read throughout the final
    // wait.
    if (input_done_ || now - last_audio_at_ < LOCAL_RESULT_IDLE_LIMIT) {
        if (auto text = read_text(); text && !text->empty()) flow_.on_result(*app_, *text, true, false);
    }
    // Ticks come only from timer turns, with or without text; a turn that took a chunk does not
    // tick.
    flow_.tick(*app_);
    if (!input_done_ || now < final_deadline_) return false;
    // The closing comes after the last read and tick, so the final text is in the flow before its
    // open unit is closed.
    flow_.close_active_unit(*app_);
    log_info(LOG_TARGET, "🎙️ R-ARO local streaming ended");
    stream_.reset();
    log_info(LOG_TARGET, "🎙️ R-ARO streaming task completed");
    return true;
}

void run_local_streaming_loop(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                              const XAsrProvider& provider, const runtime::Clock& clock,
                              FlowTranslation translation) {
    auto loop = LocalStreamingLoop::start(app, provider, clock, std::move(translation));
    if (!loop) {
        // The recording goes on; the page must learn that it has no recognition.
        const std::string text = loop.error().message;
        log_error(LOG_TARGET, "R-ARO local streaming could not start: {}", text);
        if (!task_given_up())
            app.events().emit("transcription-error", nlohmann::ordered_json{{"error", text},
                                                                            {"userMessage", BUILD_FAILED_USER_MESSAGE},
                                                                            {"actionable", true}});
        return;
    }
    bool channel_closed = false;
    std::mutex timer_mutex;
    std::condition_variable timer_cv;  // never notified: a plain timer on the injected clock
    for (;;) {
        if (task_given_up()) {
            log_warn(LOG_TARGET, "🎙️ R-ARO local streaming given up at stop");
            return;  // no more engine calls, and the flow would send nothing anyway
        }
        // Computed anew each turn, so a chunk arriving 6 ms into a wait starts another full 10 ms.
        const auto deadline = clock.now() + (*loop)->turn_interval();
        if (!channel_closed) {
            // Waiting audio always goes before the timer.
            auto got = input.receive_until(deadline, clock);
            if (got.has_value()) {
                (*loop)->on_chunk(*got);
                continue;
            }
            if (got.closed()) {
                // Without this switch each later turn would ask the closed channel again and never
                // reach on_timer, which alone ends the loop normally.
                channel_closed = true;
                (*loop)->on_input_end();
                continue;
            }
        } else {
            std::unique_lock lock(timer_mutex);
            // The predicate stays false, so a spurious wake-up cannot cut the wait short.
            clock.wait_until(lock, timer_cv, deadline, [] { return false; });
        }
        if ((*loop)->on_timer()) return;
    }
}

}  // namespace ql::transcription
