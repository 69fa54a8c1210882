/*
 * Drains the work channel on the calling thread and turns speech pieces into events. run()
 * receives a piece, process() checks the provider, converts the audio to 16 kHz and recognises it,
 * then report_result() or report_error() emits the outcome and progress() publishes the count. A
 * piece adds one to chunks_completed on whichever path it ends, unless the task is found given up
 * before processing or right after recognition. split_long_chunk stands apart from that loop: it
 * converts a chunk and cuts it when it exceeds MAX_CHUNK_SAMPLES.
 */
#include "transcription/transcription_worker.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "transcription/asr_language.h"
#include "dispatch/app_handle.h"
#include "audio_processing/resampler.h"
#include "common/json.h"
#include "common/log.h"
#include "runtime/abandon_scope.h"
#include "shared/text_utils.h"
#include "shared/transcript_update.h"
#include "translation/final_translation_queue.h"
#include "vad/silence_chunking.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::worker";
// Stands in when the engine reports no confidence, so the update still carries a number.
constexpr float DEFAULT_CONFIDENCE = 0.85f;
constexpr std::uint32_t ASR_RATE = 16000;

using nlohmann::ordered_json;

// A failed conversion gives no samples: unconverted ones would be taken for 16 kHz.
std::vector<float> to_16k(const std::vector<float>& samples, std::uint32_t rate) {
    if (rate == ASR_RATE) return samples;
    auto converted = audio_processing::resample_audio(samples, rate, ASR_RATE);
    return converted ? std::move(*converted) : std::vector<float>{};
}

class Worker {
public:
    explicit Worker(WorkerContext ctx) : ctx_(std::move(ctx)), events_(ctx_.app->events()) {}

    void run() {
        const auto id = ctx_.worker_id;
        log_info(LOG_TARGET, "👷 Worker {} started", id);
        const bool ready = is_provider_ready(*ctx_.provider);
        std::string model = ctx_.provider->current_model();
        if (model.empty()) model = "unknown";
        if (ready) log_info(LOG_TARGET, "✅ Worker {}: model '{}' is loaded and ready", id, model);
        else log_warn(LOG_TARGET, "⚠️ Worker {}: model not loaded - chunks may be skipped", id);

        // receive() yields an empty optional once the channel is closed and drained, which ends
        // the loop. A piece taken when the task has already been given up is dropped uncounted.
        while (auto piece = ctx_.work.receive()) {
            // A task the stop gave up on calls no engine (a paid service, perhaps) again.
            if (runtime::current_work_abandoned()) {
                log_warn(LOG_TARGET, "👷 Worker {}: task was given up at stop, leaving the remaining pieces", id);
                return;
            }
            process(std::move(*piece));
        }

        // The live task closes the channel only after its last piece, so the input is complete.
        const auto completed = ctx_.chunks_completed->load();
        const auto queued = ctx_.chunks_queued->load();
        if (completed < queued)
            log_warn(LOG_TARGET, "👷 Worker {} detected potential chunk loss: {}/{} completed", id, completed, queued);
        else log_info(LOG_TARGET, "👷 Worker {} finishing - all {}/{} chunks processed", id, completed, queued);
        log_info(LOG_TARGET, "👷 Worker {} completed", id);
    }

private:
    // Takes the piece by value but leaves piece.data intact, because conversion makes a separate
    // vector. Each early return must settle the count itself, since progress() is reached only at
    // the end.
    void process(audio::AudioChunk piece) {
        const auto id = ctx_.worker_id;
        const bool tenth = piece.chunk_id % 10 == 0;
        if (tenth)
            log_info(LOG_TARGET, "👷 Worker {} processing chunk {} with {} samples", id, piece.chunk_id,
                     piece.data.size());
        // Checked again per piece because the model can be unloaded while the worker runs. The
        // piece is counted although it is not recognised, so that completed can still reach
        // queued.
        if (!is_provider_ready(*ctx_.provider)) {
            log_warn(LOG_TARGET, "⚠️ Worker {}: Model unloaded, but continuing to preserve chunk {}", id,
                     piece.chunk_id);
            ctx_.chunks_completed->fetch_add(1);
            return;
        }
        const double start = piece.timestamp;
        // Uses the piece's own rate and its unconverted length, so the times do not depend on
        // resampling: 144000 samples at 48000 Hz last 3 s, and a piece starting at 12 s ends at 15
        // s.
        const double duration = static_cast<double>(piece.data.size()) / piece.sample_rate;
        const double end = start + duration;
        // fetch_add returns the old value, so the first number is 0. The number is taken before
        // conversion and recognition, so a piece that yields no text still uses one up and the
        // emitted numbers can have gaps.
        const std::uint64_t sequence = CHUNK_SEQUENCE_COUNTER.fetch_add(1);
        ctx_.provider->set_audio_context({sequence, start, start, end, duration});

        std::vector<float> samples = to_16k(piece.data, piece.sample_rate);
        // Covers both a piece without samples and a failed conversion, as to_16k returns an empty
        // vector for either. Leaving here also keeps the mean below from dividing by zero.
        if (samples.empty()) {
            log_warn(LOG_TARGET, "Audio chunk {} is empty, skipping transcription", piece.chunk_id);
            log_info(LOG_TARGET, "Worker {}: {}", id, audio_too_short(0, 1600).to_string());
            ctx_.chunks_completed->fetch_add(1);
            return;
        }
        // Mean of the squared samples, used for the log line alone; no piece is dropped for being
        // quiet.
        double energy = 0.0;
        for (float s : samples) energy += static_cast<double>(s) * s;
        energy /= static_cast<double>(samples.size());
        log_info(LOG_TARGET, "Processing speech audio chunk {} with {} samples (energy: {:.6f})", piece.chunk_id,
                 samples.size(), energy);

        auto outcome = ctx_.provider->transcribe(std::move(samples), transcription::effective_asr_language());
        if (runtime::current_work_abandoned()) return;  // nothing of it may reach the pages
        if (!outcome) {
            // On false, report_error has already counted the piece, and going on to progress()
            // would count it twice.
            if (!report_error(outcome.error(), piece.chunk_id)) return;
        } else {
            report_result(outcome.value(), piece, sequence, start, end, duration);
        }
        progress(tenth);
    }

    // False when the error kind sends no progress.
    bool report_error(const shared::TranscriptionError& error, std::uint64_t chunk_id) {
        const auto id = ctx_.worker_id;
        // to_error() must fill in key, since the payload below dereferences it. The whole error
        // also becomes an argument of the user message, which keeps its own key nested inside that
        // message.
        const Error failed = error.to_error();
        const std::string& text = failed.message;
        const Message user = keyed_message(message_keys::TRANSCRIPTION_FAILED, {{"error", failed}});
        log_error(LOG_TARGET, "Transcription failed for chunk {}: {}", chunk_id, text);
        events_.emit("transcription-error", ordered_json{{"error", text},
                                                         {"userMessage", user.text},
                                                         {"actionable", false},
                                                         {"errorKey", message_json(*failed.key)},
                                                         {"userMessageKey", message_json(user)}});
        // This kind and AudioTooShort are counted here and send no progress event. The remaining
        // kinds return true and are counted by progress().
        if (std::holds_alternative<shared::TranscriptionError::ModelNotLoaded>(error.value)) {
            log_warn(LOG_TARGET, "Worker {}: Model unloaded during transcription", id);
            ctx_.chunks_completed->fetch_add(1);
            return false;
        }
        if (std::holds_alternative<shared::TranscriptionError::AudioTooShort>(error.value)) {
            log_info(LOG_TARGET, "Worker {}: {}", id, text);
            ctx_.chunks_completed->fetch_add(1);
            return false;
        }
        log_warn(LOG_TARGET, "Worker {}: Transcription failed: {}", id, text);
        // The payload is a bare JSON string, unlike the object sent with transcription-error, so a
        // listener must read the two differently.
        events_.emit("transcription-warning", ordered_json(text));
        return true;
    }

    void report_result(const TranscriptionResult& result, const audio::AudioChunk& piece, std::uint64_t sequence,
                       double start, double end, double duration) {
        const auto id = ctx_.worker_id;
        const std::string text(shared::trim_unicode_whitespace(result.text));
        // Whitespace alone counts as no speech: no line, no speech-detected event and no
        // translation, yet process() still counts the piece and sends progress.
        if (text.empty()) return;
        log_info(LOG_TARGET, "{} transcription complete for chunk {}: '{}'", ctx_.provider->name(), piece.chunk_id,
                 text);
        log_info(LOG_TARGET, "✅ Worker {} transcribed: {} (confidence: {}, partial: {})", id, text,
                 json::debug_optional(result.confidence), result.is_partial);

        // Looks again just before emitting, because the task may have been given up since the
        // check that followed recognition.
        if (runtime::current_work_abandoned()) {
            log_warn(LOG_TARGET, "Worker {}: task was given up at stop, dropping seq={}", id, sequence);
            return;
        }
        // exchange() returns the previous value, so even with several workers one caller alone
        // sees false and emits the event until the flag is cleared again.
        if (!SPEECH_DETECTED_EMITTED.exchange(true))
            events_.emit("speech-detected", ordered_json{{"message", "Speech activity detected"}});

        shared::TranscriptUpdate update;
        update.text = text;
        update.timestamp = shared::utc_time_of_day_now();
        update.source = "Audio";
        // The same number goes to submit_final_translation below, which ties the translation to
        // this line.
        update.sequence_id = sequence;
        update.chunk_start_time = start;
        update.is_partial = result.is_partial;
        update.confidence = result.confidence.value_or(DEFAULT_CONFIDENCE);
        update.audio_start_time = start;
        update.audio_end_time = end;
        update.duration = duration;
        ordered_json payload;
        to_json(payload, update);
        events_.emit("transcript-update", payload);
        log_info(LOG_TARGET, "Worker {}: ✅ Emitted transcript-update seq={}", id, sequence);

        // Partial text may still change, so it is not translated. Submitting after the emit means
        // the line is sent out before its translation is queued.
        if (!result.is_partial) translation::submit_final_translation(*ctx_.app, text, sequence, std::nullopt);
    }

    void progress(bool tenth) {
        const auto id = ctx_.worker_id;
        // fetch_add returns the count before this piece, hence the + 1. The event below reports
        // this local value, not a later reading that might include another worker's pieces.
        const std::uint64_t completed = ctx_.chunks_completed->fetch_add(1) + 1;
        const std::uint64_t queued = ctx_.chunks_queued->load();
        if (completed % 5 == 0 || tenth)
            log_info(LOG_TARGET, "Worker {}: Progress {}/{} chunks ({:.1f}%)", id, completed, queued,
                     static_cast<double>(completed) / static_cast<double>(std::max<std::uint64_t>(queued, 1)) * 100.0);
        // With nothing queued the progress is 100, which also avoids a division by zero. Otherwise
        // the fraction is cut off, so 2 of 3 gives 66. A completed count above queued gives more
        // than 100, and the clamp keeps the conversion within the range of the 32-bit type.
        std::uint32_t percentage = 100;
        if (queued != 0) {
            const double p = static_cast<double>(completed) / static_cast<double>(queued) * 100.0;
            percentage = static_cast<std::uint32_t>(std::clamp(p, 0.0, 4294967295.0));
        }
        events_.emit("transcription-progress",
                     ordered_json{{"worker_id", id},
                                  {"chunks_completed", completed},
                                  {"chunks_queued", queued},
                                  {"progress_percentage", percentage},
                                  {"message", fmt::format("Worker {} processing... ({}/{})", id, completed, queued)}});
    }

    // Must stay declared before events_: members are initialised in declaration order, and events_
    // is obtained through ctx_.app.
    WorkerContext ctx_;
    // Refers to the bus reached through the app, so the app must outlive the worker.
    runtime::EventBus& events_;
};

}  // namespace

bool is_provider_ready(TranscriptionProvider& provider) { return provider.is_available(); }

// Returns at least the whole chunk when no cut is made. If the conversion fails, that is one chunk
// with no samples, which process() would skip and count.
std::vector<audio::AudioChunk> split_long_chunk(const audio::AudioChunk& chunk) {
    std::vector<float> samples = to_16k(chunk.data, chunk.sample_rate);
    // Labels the result ASR_RATE rather than the chunk's own rate, because the samples passed in
    // are already converted.
    const auto whole = [&](std::vector<float> data) {
        return std::vector<audio::AudioChunk>{{std::move(data), chunk.timestamp, chunk.chunk_id, ASR_RATE,
                                               chunk.device_type}};
    };
    // The limit is inclusive: exactly 240000 samples, 15 s, stay in one piece.
    if (samples.size() <= MAX_CHUNK_SAMPLES) return whole(std::move(samples));

    const double n = static_cast<double>(samples.size());
    vad::VadSegment segment;
    // The segment works in milliseconds while chunks use seconds. A chunk starting at 2 s with
    // 320000 converted samples spans 2000 to 22000 ms; part starts are divided by 1000 again
    // below.
    segment.start_ms = chunk.timestamp * 1000.0;
    segment.end_ms = segment.start_ms + n / ASR_RATE * 1000.0;
    segment.confidence = 1.0f;
    segment.samples = std::move(samples);
    auto parts = vad::find_silence_split_point(segment, MAX_CHUNK_SAMPLES);
    // The samples were moved into segment above, so they have to be taken from there and not from
    // the emptied local vector.
    if (!parts) return whole(std::move(segment.samples));
    log_info(LOG_TARGET, "✂️ Split long VAD segment {:.1f}s → {} parts", n / ASR_RATE, parts->size());
    std::vector<audio::AudioChunk> out;
    out.reserve(parts->size());
    for (auto& part : *parts)
        out.push_back({std::move(part.samples), part.start_ms / 1000.0, chunk.chunk_id, ASR_RATE, chunk.device_type});
    return out;
}

void transcription_worker(WorkerContext ctx) {
    // Has to come before the Worker is built, as its constructor already dereferences ctx.app.
    QL_ASSERT(ctx.app != nullptr && ctx.provider != nullptr);
    Worker(std::move(ctx)).run();
}

}  // namespace ql::transcription
