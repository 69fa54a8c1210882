/*
 * Turns a recording's audio file into newly recognised text in one blocking call.
 * run_retranscription finds and decodes the file, detects speech, moves that speech into a
 * SpeechStore, plans chunks and hands them to a Recognizer, which loads one chunk at a time and
 * gathers pieces, failures and warnings for save_retranscription. A local provider, a remote
 * provider and a recognizer that reads WAV files share this path and part only at the engine step.
 * RETRANSCRIPTION_CANCELLED is read between stages and while a chunk is awaited. A failed
 * recognition does not end the job as long as another chunk yields text.
 */
#include "retranscription/retranscription_pipeline.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>

#include <fmt/format.h>

#include "transcription/asr_language.h"
#include "shared/remote_switch.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "audio_files/temporary_wav.h"
#include "common/log.h"
#include "audio_files/audio_file_lookup.h"
#include "retranscription/pcm16_wav_file.h"
#include "retranscription/progress_events.h"
#include "retranscription/quick_transcribe.h"
#include "retranscription/speech_store.h"
#include "runtime/tasks.h"
#include "shared/text_utils.h"
#include "transcription/engine_slots.h"
#include "transcription/model_loading.h"
#include "transcription/remote_asr_provider.h"
#include "shared/remote_service.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/x_asr_provider.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::retranscription";
constexpr std::size_t X_ASR_PAD_SAMPLES = 8'000;  // 0.5 s of silence around each chunk
constexpr std::size_t LOG_TEXT_BYTES = 100;
constexpr const char* UNREADABLE_SPEECH_TEXT = "Speech samples could not be read back from the temporary file";

Error fail(std::string text) { return Error{ErrorKind::Internal, std::move(text)}; }

std::string trimmed(const std::string& s) { return std::string(shared::trim_unicode_whitespace(s)); }

// At most `max` bytes, cut back to a character boundary.
std::string_view log_text(std::string_view s, std::size_t max = LOG_TEXT_BYTES) {
    // s[n] is the first byte left out; while it is a UTF-8 continuation byte the cut falls inside
    // a character and moves back. With three-byte characters and max 100, byte 100 is the middle
    // of the 34th character, so n drops to 99 and 33 whole characters remain.
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

double seconds_since(const runtime::Clock& clock, runtime::TimePoint t) {
    return std::chrono::duration<double>(clock.now() - t).count();
}

void sleep_on(const runtime::Clock& clock, std::chrono::milliseconds d) {
    // The mutex and condition variable are local and nobody notifies them; they exist because the
    // clock offers a wait, not a sleep. The predicate stays false, so the deadline on the injected
    // clock ends the pause, and the cancel flag is not looked at meanwhile.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    clock.wait_until(lock, cv, clock.now() + d, [] { return false; });
}

// Blocks the caller until f has finished, so f may capture the caller's locals by reference. An
// exception thrown by f comes out of get(), which is why the callers wrap this in a try. It does
// not watch the cancel flag.
template <class F>
auto await_blocking(F f) {
    return runtime::spawn_blocking_with_result(std::move(f)).get();
}

// Runs `job` on the blocking pool and waits for its value, reading the cancel flag every
// poll; nullopt once the flag is seen. An abandoned job runs on and its value is dropped.
template <class T>
std::optional<T> await_unless_cancelled(std::function<T()> job, const runtime::Clock& clock,
                                        const PipelineTiming& timing, const std::function<void()>& on_long_wait) {
    // Shared by the waiting thread and the worker through a shared_ptr, because either may finish
    // first. After a cancel the waiter returns while the worker still has to store its value
    // somewhere valid.
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        std::optional<T> value;
    };
    auto pending = std::make_shared<Pending>();
    runtime::spawn_blocking([pending, job = std::move(job)] {
        std::optional<T> v;
        try {
            v.emplace(job());
        } catch (const std::exception& e) {
            // The failure is delivered as a value, since otherwise nothing would wake the waiter
            // and it would poll until a cancel. This also means T must be constructible from an
            // Error, as the Result types used here are.
            v.emplace(fail(std::string("Transcription engine failed: ") + e.what()));
        }
        {
            // The value is stored under the same mutex the waiter tests it with, so it cannot slip
            // in between the waiter's test and its sleep and leave the notification unheard.
            std::lock_guard lock(pending->m);
            pending->value = std::move(v);
        }
        pending->cv.notify_all();
    });
    // The first poll is due at once, so a flag raised before the call is seen on the first pass
    // rather than one interval later.
    auto next_poll = clock.now();
    auto next_log = clock.now() + timing.remote_wait_log;
    std::unique_lock lock(pending->m);
    while (true) {
        // A value already delivered wins over a cancel seen at the same wake-up.
        if (pending->value) return std::move(*pending->value);
        if (clock.now() >= next_poll) {
            if (RETRANSCRIPTION_CANCELLED.load()) return std::nullopt;
            // Advances from the planned time rather than from now, so a late wake-up does not
            // shift the schedule: with a 100 ms interval, checks stay due at 0, 100 and 200 ms.
            next_poll += timing.cancel_poll;
        }
        if (on_long_wait && clock.now() >= next_log) {
            // The callback runs unlocked so that the worker can deliver meanwhile. Nothing is
            // missed, because the wait below tests the value again before it sleeps.
            lock.unlock();
            on_long_wait();
            lock.lock();
            next_log += timing.remote_wait_log;
        }
        // next_log moves forward only when there is a callback. Without one it must stay out of
        // the deadline, or once it had passed each wait would end at once and the loop would spin.
        const auto deadline = on_long_wait ? std::min(next_poll, next_log) : next_poll;
        if (clock.wait_until(lock, pending->cv, deadline, [&] { return pending->value.has_value(); }))
            return std::move(*pending->value);
    }
}

using Recognition = Result<transcription::TranscriptionResult>;

// Converts the provider's own error type to the common Error, so that a reported failure and an
// exception caught on the worker reach run_provider in the same form.
Recognition recognise(const std::shared_ptr<transcription::TranscriptionProvider>& provider,
                      std::vector<float> samples, std::optional<std::string> language) {
    auto outcome = provider->transcribe(std::move(samples), std::move(language));
    if (!outcome) return outcome.error().to_error();
    return std::move(outcome.value());
}

// The state of one job from the chunk plan on.
struct Recognizer {
    // This reference and the ones to events and speech are borrowed from run_retranscription, so a
    // Recognizer must not outlive that call.
    const PipelineServices& services;
    const JobEvents& events;
    std::optional<std::string> language;
    std::vector<ChunkLayout> chunks;  // samples only while the chunk is recognised
    SpeechStore& speech;
    // Filled in chunk order, because chunks are recognised one after another. If it is still empty
    // at the end, the whole job counts as failed.
    std::vector<RecognizedPiece> pieces;
    // One entry per failed chunk; the first is the one quoted in the final error or warning.
    std::vector<Error> failures;
    std::vector<std::string> warnings;

    const runtime::Clock& clock() const { return *services.clock; }
    std::uint64_t n() const { return chunks.size(); }

    // The chunk's samples from the store; false when they cannot be read back.
    bool load(std::size_t i) {
        // The store remembers a read failure, so it is reset first; otherwise one bad chunk would
        // make the following ones look unreadable too.
        speech.clear_read_failure();
        fill_chunk_samples(chunks[i].chunk, chunks[i],
                           [this](std::size_t segment) { return speech.read(segment); });
        return !speech.read_failed();
    }
    // Swapping with an empty vector frees the memory, whereas clear() would keep the capacity for
    // every chunk already done.
    void release(std::size_t i) { std::vector<float>().swap(chunks[i].chunk.samples); }

    void keep_result(std::size_t i, const transcription::TranscriptionResult& result) {
        // Warnings are gathered before the empty-text return, so a chunk without text can still
        // contribute one. Repeats are dropped by exact text, so the same warning from ten chunks
        // is kept once.
        for (const auto& w : result.warnings)
            if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
        const std::string text = trimmed(result.text);
        // Blank text is not a failure: the chunk adds no piece and no partial event, and the loop
        // goes on.
        if (text.empty()) return;
        const auto& c = chunks[i];
        log_debug(LOG_TARGET, "Chunk {}/{} ({:.0f}s): text='{}'", i + 1, n(), c.audio_seconds(), log_text(text));
        auto got = pieces_from_result(result, c.chunk);
        pieces.insert(pieces.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
        emit_retranscription_partial(events, i, n(), text, c.chunk.start_ms, c.chunk.end_ms);
    }

    void record_failure(std::size_t i, const Error& error) {
        log_warn(LOG_TARGET, "Transcription failed on chunk {}: {}", i, error.message);
        // The index i counts from 0 but the message counts from 1: a failure at i = 2 of 5 chunks
        // is reported as n = 3, total = 5.
        failures.push_back(keyed_error(ErrorKind::Internal, message_keys::CHUNK_FAILED,
                                       {{"n", std::to_string(i + 1)}, {"total", std::to_string(n())}, {"error", error}}));
    }

    void chunk_done(std::size_t i, runtime::TimePoint started, bool x_asr) {
        const double audio = chunks[i].audio_seconds();
        // Recorded before the event below, so the tracker already includes this chunk when
        // progress is emitted. Failed chunks come through here as well, which keeps the count
        // moving up to n.
        events.tracker->record_chunk(audio, seconds_since(clock(), started));
        emit_retranscription_progress(events, "transcribing", 0.0,
                                      keyed_message(message_keys::TRANSCRIBING_CHUNK,
                                                    {{"label", x_asr ? "R-ARO " : ""},
                                                     {"n", std::to_string(i + 1)},
                                                     {"total", std::to_string(n())},
                                                     {"s", fmt::format("{:.0f}", audio)}}),
                                      n(), i + 1);
    }

    // Recognises the chunks in order through a provider, giving a failed one a second try. The
    // result is an error only on cancellation; chunk failures collect in failures and are judged
    // by run_retranscription after the loop.
    Result<void> run_provider(const std::shared_ptr<transcription::TranscriptionProvider>& provider, bool remote) {
        const std::string label(remote ? message_keys::CLOUD_RECOGNIZING.text : message_keys::LOCAL_RECOGNIZING.text);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (RETRANSCRIPTION_CANCELLED.load()) return cancelled_error();
            const auto started = clock().now();
            // An unreadable chunk is not retried. It is recorded as failed and still passed to
            // chunk_done, so that progress does not stall on it.
            if (!load(i)) {
                record_failure(i, Error{ErrorKind::Internal, UNREADABLE_SPEECH_TEXT});
                chunk_done(i, started, false);
                continue;
            }
            std::function<void()> long_wait;
            if (remote) {
                // Captures locals by reference, which works because await_unless_cancelled calls
                // it on this thread and before it returns; it is not handed to the worker.
                long_wait = [&, i] {
                    log_info(LOG_TARGET, "离线识别 chunk {}/{} 已提交，等待上游响应（已等待 {:.0f}s）", i + 1, n(),
                             seconds_since(clock(), started));
                };
            }
            // Each attempt copies the samples, the language and the provider pointer into the
            // worker. The retry therefore still finds the samples in the chunk, and a worker
            // abandoned by a cancel owns all it uses.
            auto attempt = [&] {
                return await_unless_cancelled<Recognition>(
                    [provider, samples = chunks[i].chunk.samples, lang = language]() mutable {
                        return recognise(provider, std::move(samples), std::move(lang));
                    },
                    clock(), services.timing, long_wait);
            };
            std::optional<Recognition> first;
            {
                // Scoped to the first attempt, so it is gone before the result is handled; the
                // pause and the retry run without a heartbeat.
                ChunkHeartbeat heartbeat(events, i, n(), chunks[i].audio_seconds(), label, services.timing.heartbeat);
                first = attempt();
            }
            if (!first) {
                log_info(LOG_TARGET, "重识别已被用户取消（第 {}/{} 段，已等待 {:.1f}s）", i + 1, n(),
                         seconds_since(clock(), started));
                // Pieces gathered so far are dropped with the Recognizer, so a cancelled job saves
                // none of them.
                return cancelled_error();
            }
            if (*first) {
                keep_result(i, first->value());
            } else if (first->error().message.find("取消") != std::string::npos) {
                // An error whose message contains the word for "cancel" is recorded without a
                // second try, and the loop moves on to the next chunk.
                record_failure(i, first->error());
            } else {
                log_warn(LOG_TARGET, "⚠️ 离线识别第 {}/{} 段失败，2 秒后自动重试一次：{}", i + 1, n(),
                         first->error().message);
                // A cancel during this pause is noticed right after it, because the retry polls
                // the flag on its first pass.
                sleep_on(clock(), services.timing.retry_pause);
                long_wait = nullptr;
                auto second = attempt();
                if (!second) {
                    log_info(LOG_TARGET, "重识别已被用户取消（第 {}/{} 段重试期间）", i + 1, n());
                    return cancelled_error();
                }
                if (*second) {
                    log_info(LOG_TARGET, "✅ 离线识别第 {}/{} 段重试成功", i + 1, n());
                    keep_result(i, second->value());
                } else {
                    log_warn(LOG_TARGET, "❌ 离线识别第 {}/{} 段重试仍失败：{}", i + 1, n(), second->error().message);
                    record_failure(i, second->error());
                }
            }
            // Comes after the retry, which still needs the samples, and before the next load, so
            // audio does not pile up over a long recording.
            release(i);
            chunk_done(i, started, false);
        }
        return {};
    }

    // Recognises the chunks through WAV files. Unlike run_provider it makes one attempt per chunk,
    // and it also returns an error when the temporary folder or a file cannot be used.
    Result<void> run_x_asr(const WavRecognizer& recognize) {
        auto folder = services.temp_folder();
        if (!folder) return std::move(folder).error();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            if (RETRANSCRIPTION_CANCELLED.load()) return cancelled_error();
            const auto started = clock().now();
            const auto& c = chunks[i];
            std::optional<Result<std::string>> got;
            if (!load(i)) {
                record_failure(i, Error{ErrorKind::Internal, UNREADABLE_SPEECH_TEXT});
                chunk_done(i, started, true);
                continue;
            }
            {
                // A file of its own in the private temporary folder, removed on every path.
                auto file = audio_files::TemporaryWav::create(*folder);
                // A temporary file that cannot be created or written ends the job, while a failed
                // recognition below costs just its own chunk.
                if (!file) return std::move(file).error();
                auto w = write_pcm16_wav(file->path(), padded_pcm16(c.chunk.samples, X_ASR_PAD_SAMPLES), CHUNK_RATE, 1);
                // The audio is on disk by now, so the copy in memory need not stay for the length
                // of the recognition.
                release(i);
                if (!w) return w;
                ChunkHeartbeat heartbeat(events, i, n(), c.audio_seconds(), std::string(message_keys::RARO_RECOGNIZING.text),
                                         services.timing.heartbeat);
                got = await_unless_cancelled<Result<std::string>>(
                    [recognize, path = file->path()] { return recognize(path); }, clock(), services.timing, nullptr);
            }
            if (!got) {
                log_info(LOG_TARGET, "重识别已被用户取消（R-ARO 第 {}/{} 段）", i + 1, n());
                return cancelled_error();
            }
            if (!*got) {
                log_warn(LOG_TARGET, "R-ARO chunk {}/{} failed: {}", i + 1, n(), got->error().message);
                failures.push_back(keyed_error(ErrorKind::Internal, message_keys::CHUNK_FAILED,
                                               {{"n", std::to_string(i + 1)}, {"total", std::to_string(n())}, {"error", got->error()}}));
            } else if (const std::string text = trimmed(**got); !text.empty()) {
                log_debug(LOG_TARGET, "R-ARO chunk {}/{} ({:.0f}s): text='{}'", i + 1, n(), c.audio_seconds(),
                          log_text(text));
                // The engine returns bare text, so the chunk becomes a single piece spanning its
                // whole time range. The times come from the chunk, so the silence padded into the
                // file does not shift them.
                pieces.push_back({text, "", c.chunk.start_ms, c.chunk.end_ms});
                emit_retranscription_partial(events, i, n(), text, c.chunk.start_ms, c.chunk.end_ms);
            }
            chunk_done(i, started, true);
        }
        return {};
    }
};

// The recorded model id (metadata and the closing log only).
std::string recorded_model(const std::optional<std::string>& model, bool remote) {
    // A remote-prefixed id is replaced by the configured offline model, and a blank one by that
    // same model or by "sense-voice", depending on the route. With remote false, "  " gives
    // "sense-voice".
    const std::string t = model ? trimmed(*model) : std::string();
    if (t.starts_with(REMOTE_MODEL_PREFIX)) return shared::remote_asr_offline_model();
    if (!t.empty()) return t;
    return remote ? shared::remote_asr_offline_model() : std::string("sense-voice");
}

}  // namespace

std::optional<std::string> resolve_language(const std::optional<std::string>& requested,
                                            const std::optional<std::string>& effective) {
    // The effective setting is consulted only when the request is missing or blank. Blank with
    // effective "zh" gives "zh", but a requested "auto" with effective "zh" gives no hint, because
    // "auto" is itself a choice.
    std::string t = requested ? trimmed(*requested) : std::string();
    if (t.empty() && effective) t = trimmed(*effective);
    if (t.empty() || t == "auto") return std::nullopt;
    return t;
}

PipelineServices PipelineServices::defaults() {
    PipelineServices s;
    s.decode = [](const std::string& path) { return StreamedAudio::scan(path); };
    s.probe_duration = [](const std::string& path) { return persistence::get_audio_duration(path); };
    s.detect = [](MonoStream& samples, std::uint32_t rate, std::uint32_t silence_ms,
                  std::optional<std::pair<float, float>> thresholds, const vad::VadProgressContext& progress) {
        // The detector pulls samples through a read callback, so the mono stream does not have to
        // be in memory as a whole. The stream is captured by reference and must live until
        // detection returns.
        return vad::run_vad_with_cancel([&samples](std::size_t n) { return samples.read(n); }, samples.frames(), rate,
                                        silence_ms, thresholds, progress);
    };
    s.local_provider = [](const std::string& model) -> Result<std::shared_ptr<transcription::TranscriptionProvider>> {
        // The model is loaded only when no engine is ready; one that is already loaded is used as
        // it stands.
        if (!transcription::is_engine_ready()) {
            log_info(LOG_TARGET, "Auto-loading Sherpa-ONNX model for retranscription: {}", model);
            if (auto r = transcription::load_asr_model(model); !r)
                return keyed_error(ErrorKind::Internal, message_keys::SHERPA_LOAD_FAILED, {{"error", r.error()}});
        }
        auto engine = transcription::loaded_sherpa_engine();
        if (!engine) return keyed_error(ErrorKind::Internal, message_keys::SHERPA_NOT_READY, {{"error", engine.error()}});
        return std::shared_ptr<transcription::TranscriptionProvider>(
            std::make_shared<transcription::SherpaOnnxProvider>(*engine));
    };
    s.remote_provider = [](const std::string& endpoint,
                           const std::string& model) -> Result<std::shared_ptr<transcription::TranscriptionProvider>> {
        return std::shared_ptr<transcription::TranscriptionProvider>(
            transcription::create_remote_asr_provider(endpoint, model));
    };
    s.x_asr = [](const std::string& model) -> Result<WavRecognizer> {
        if (!transcription::is_x_asr_loaded()) {
            if (auto r = transcription::load_asr_model(model); !r)
                return keyed_error(ErrorKind::Internal, message_keys::RARO_LOAD_FAILED, {{"error", r.error()}});
        }
        auto engine = transcription::loaded_x_asr_engine();
        if (!engine) return keyed_error(ErrorKind::Internal, message_keys::RARO_NOT_READY, {{"error", engine.error()}});
        auto provider = std::make_shared<transcription::XAsrProvider>(model, *engine);
        // The lambda shares ownership of the provider, so a call left running after a cancel keeps
        // it alive.
        return WavRecognizer([provider](const std::filesystem::path& p) { return provider->transcribe_wav_file(p); });
    };
    s.temp_folder = [] { return audio_files::temporary_folder(); };
    return s;
}

// Goes through the numbered stages in order and returns at the first error, so nothing is saved
// before stage 13. It blocks throughout and belongs on a thread that may wait.
Result<RetranscriptionOutcome> run_retranscription(dispatch::AppHandle& app, const RetranscriptionRequest& req,
                                                   const PipelineServices& services) {
    const runtime::Clock& clock = *services.clock;
    const auto start = clock.now();
    const auto cancelled = [] { return RETRANSCRIPTION_CANCELLED.load(); };

    // 1-2. Language hint and the model id the results are recorded under.
    auto language = resolve_language(req.language, transcription::effective_asr_language());
    if (language) log_info(LOG_TARGET, "Retranscription language hint: {}", *language);
    const bool remote = (req.provider && *req.provider == "remote") ||
                        (req.model && req.model->starts_with(REMOTE_MODEL_PREFIX));
    const bool x_asr = req.model && req.model->starts_with("r-aro-");
    const std::string model_id = recorded_model(req.model, remote);

    // 3. The recording's audio.
    auto audio_path = audio_files::find_recording_audio_file(req.folder);
    if (!audio_path) return std::move(audio_path).error();
    log_info(LOG_TARGET, "Starting retranscription for meeting {}", req.meeting_id);

    // 4. The remote service must be switched on before any work is done.
    if (remote) {
        if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
            return keyed_error(ErrorKind::Internal, message_keys::REMOTE_ASR_OFF, {});
        if (shared::remote_endpoint().empty()) return keyed_error(ErrorKind::Internal, message_keys::REMOTE_ASR_NO_ENDPOINT, {});
        log_info(LOG_TARGET, "Using remote ASR for retranscription: {}", shared::remote_endpoint());
    }

    // 5. The time model.
    const DurationModel dm = duration_model(req.model, req.provider);
    // A caller's estimate replaces the model's rtf alone; the fixed seconds still come from the
    // duration model.
    const double rtf = req.estimated_rtf.value_or(dm.rtf);
    log_info(LOG_TARGET, "Retranscription duration model: fixed={:.1f}s rtf={:.3f}", dm.fixed_seconds, rtf);
    double duration = 0.0;
    // A failed probe is not fatal. The duration stays 0 for the tracker and for the saved input,
    // which also carries the decoded length.
    if (auto d = services.probe_duration(audio_path->string())) {
        duration = *d;
    } else {
        log_warn(LOG_TARGET, "Failed to probe audio duration: {}, using 0", d.error().message);
    }
    log_info(LOG_TARGET, "Probed audio duration: {:.2f}s", duration);
    const JobEvents events{app.events(), req.meeting_id,
                           std::make_shared<ProgressTracker>(start, duration, rtf, dm.fixed_seconds, clock)};
    const auto& tracker = events.tracker;

    // 6. Decoding.
    emit_retranscription_progress(events, "decoding", 0.0, keyed_message(message_keys::DECODING, {}));
    // Decoding itself does not watch the flag, so it is read just before and again just after; a
    // cancel in between takes effect once decoding ends.
    if (cancelled()) return cancelled_error();
    Result<StreamedAudio> decoded = fail("Decode task panicked: no result");
    try {
        decoded = await_blocking([&services, path = audio_path->string()] { return services.decode(path); });
    } catch (const std::exception& e) {
        return fail(std::string("Decode task panicked: ") + e.what());
    }
    if (!decoded) return std::move(decoded).error();
    const std::uint32_t rate = decoded->sample_rate;
    const double decoded_duration = decoded->duration_seconds;
    log_info(LOG_TARGET, "Decoded audio: {:.2f}s, {}Hz, {} channels", decoded_duration, rate, decoded->channels);
    if (cancelled()) return cancelled_error();

    // 7. One channel within [-1, 1], read as the detector goes; it resamples to 16 kHz itself.
    auto mono = decoded->mono();
    if (!mono) return std::move(mono).error();
    log_info(LOG_TARGET, "Preprocessed audio: {}Hz, {} samples ({:.1f}s)", rate, decoded->frames,
             rate ? static_cast<double>(decoded->frames) / rate : 0.0);

    // 8.
    tracker->set_decode_seconds(seconds_since(clock, start));
    emit_retranscription_progress(events, "decoding", 1.0, keyed_message(message_keys::PREPROCESSED, {}));
    emit_retranscription_progress(events, "vad", 0.0, keyed_message(message_keys::VAD, {}));
    if (cancelled()) return cancelled_error();

    // 9. Detection; the speech found goes to a temporary file as it is found.
    const auto vad_start = clock.now();
    // The local route cuts at 800 ms of silence and passes its own thresholds, because each
    // detected segment becomes a chunk there. The other routes use 1500 ms and no explicit
    // thresholds, and merge segments afterwards.
    const bool local = !remote && !x_asr;
    std::optional<std::filesystem::path> speech_folder;
    // A missing temporary folder is tolerated here: the store is then built without one.
    if (auto f = services.temp_folder()) speech_folder = *f;
    SpeechStore held_speech(speech_folder);
    vad::VadProgressContext progress{
        [&events](double fraction, const std::string& message) {
            emit_retranscription_progress(events, "vad", fraction, message);
        },
        &RETRANSCRIPTION_CANCELLED,
        [&held_speech](vad::VadSegment& seg) { held_speech.add(std::exchange(seg.samples, {})); }};
    Result<std::vector<vad::VadSegment>> segments = fail("VAD task panicked: no result");
    try {
        // Capturing everything by reference is possible because await_blocking waits for the
        // detector to finish. The cancel flag reaches the detector through progress, so this stage
        // can stop midway.
        segments = await_blocking([&] {
            return services.detect(*mono, rate, local ? 800u : 1500u,
                                   local ? std::optional<std::pair<float, float>>({0.35f, 0.25f}) : std::nullopt,
                                   progress);
        });
    } catch (const std::exception& e) {
        return fail(std::string("VAD task panicked: ") + e.what());
    }
    if (!segments) {
        if (segments.error().kind == ErrorKind::Cancelled) return cancelled_error();
        return fail("VAD processing failed: " + segments.error().message);
    }

    mono = fail("released");  // the decoder's state goes with the stream
    // A detector that does not report its segments as found hands them all over at the end.
    if (held_speech.size() != segments->size())
        for (auto& seg : *segments) held_speech.add(std::exchange(seg.samples, {}));

    // 10.
    const double vad_seconds = seconds_since(clock, vad_start);
    // Segment lengths are added up without the gaps: 0 to 1500 ms and 2000 to 4000 ms give 1.5 +
    // 2.0 = 3.5 s.
    const double speech = std::accumulate(segments->begin(), segments->end(), 0.0, [](double a, const auto& s) {
        return a + (s.end_ms - s.start_ms) / 1000.0;
    });
    tracker->set_vad_seconds(vad_seconds);
    tracker->set_total_speech_seconds(speech);
    log_info(LOG_TARGET, "VAD detected {} speech segments, total speech {:.1f}s, VAD took {:.1f}s", segments->size(),
             speech, vad_seconds);
    if (segments->empty()) {
        log_warn(LOG_TARGET, "No speech detected in audio");
        return keyed_error(ErrorKind::Internal, message_keys::NO_SPEECH_IN_FILE, {});
    }

    // 11. Chunk plan.
    const ChunkPlan plan = remote ? ChunkPlan::MergedRemote : x_asr ? ChunkPlan::MergedXAsr : ChunkPlan::PerSegment;
    std::vector<SegmentView> views;
    views.reserve(segments->size());
    for (std::size_t i = 0; i < segments->size(); ++i) {
        const auto& seg = (*segments)[i];
        // View i must describe entry i of the store, since the planner and later load() fetch
        // audio by that same index.
        views.push_back({held_speech.samples(i), seg.start_ms, seg.end_ms, seg.confidence});
    }
    // The values follow the declaration order of Recognizer's fields, so reordering those fields
    // means changing this list. language is copied because the save at the end still needs it.
    Recognizer rec{services,
                   events,
                   language,
                   plan_chunk_layouts(views, plan, [&held_speech](std::size_t i) { return held_speech.read(i); }),
                   held_speech,
                   {},
                   {},
                   {}};
    if (plan == ChunkPlan::PerSegment) {
        log_info(LOG_TARGET, "Prepared {} per-VAD-segment chunks from {} VAD segments for local SenseVoice",
                 rec.chunks.size(), segments->size());
    } else {
        // The 180 and 600 feed this log line alone; changing them here does not change the chunks.
        log_info(LOG_TARGET, "Merged {} VAD segments into {} large chunks ({}s speech max/chunk)", segments->size(),
                 rec.chunks.size(), plan == ChunkPlan::MergedRemote ? 180 : 600);
    }
    segments->clear();
    // The planner can come back with no chunks although speech was detected, so this is checked
    // separately and has its own message.
    if (rec.chunks.empty()) return keyed_error(ErrorKind::Internal, message_keys::NO_SPEECH_AFTER_VAD, {});
    // The chunks hold no samples yet, so audio_seconds() must work from the layout. The sum
    // replaces the speech total set after detection, so that progress is measured against what
    // will be recognised.
    const double chunk_total = std::accumulate(rec.chunks.begin(), rec.chunks.end(), 0.0,
                                               [](double a, const auto& c) { return a + c.audio_seconds(); });
    tracker->set_total_speech_seconds(chunk_total);
    log_info(LOG_TARGET, "Chunk speech total: {:.1f}s across {} chunks", chunk_total, rec.chunks.size());

    // 12. Engine and recognition.
    const std::uint64_t n = rec.chunks.size();
    if (x_asr) {
        const std::string model = req.model.value_or("r-aro-480ms");
        auto recognize = services.x_asr(model);
        if (!recognize) return std::move(recognize).error();
        emit_retranscription_progress(events, "transcribing", 0.0, keyed_message(message_keys::RARO_SENDING, {{"n", std::to_string(n)}}), n,
                                      0);
        tracker->set_total_speech_seconds(chunk_total);
        if (auto r = rec.run_x_asr(*recognize); !r) return r.error();
    } else {
        emit_retranscription_progress(events, "transcribing", 0.0, keyed_message(message_keys::LOADING_ENGINE, {{"n", std::to_string(n)}}), n, 0);
        std::shared_ptr<transcription::TranscriptionProvider> provider;
        if (remote) {
            // Read again rather than kept from stage 4, because decoding and detection have run
            // since and the setting may have changed; hence the second check for an empty
            // endpoint.
            const std::string endpoint = shared::remote_endpoint();
            const std::string t = req.model ? trimmed(*req.model) : std::string();
            // The same choice recorded_model makes for a remote job: a blank or prefixed id stands
            // for the configured offline model, and another id is used as given after trimming.
            const std::string remote_model =
                t.empty() || t.starts_with(REMOTE_MODEL_PREFIX) ? shared::remote_asr_offline_model() : t;
            if (endpoint.empty()) return keyed_error(ErrorKind::Internal, message_keys::REMOTE_ASR_NO_ENDPOINT, {});
            if (remote_model.empty())
                return keyed_error(ErrorKind::Internal, message_keys::RETRANSCRIBE_NO_REMOTE, {});
            // A streaming model is refused before a provider is created for it.
            if (shared::is_streaming_model_id(remote_model))
                return keyed_error(ErrorKind::Internal, message_keys::RETRANSCRIBE_STREAMING, {{"model", remote_model}});
            log_info(LOG_TARGET, "Using remote ASR for retranscription: {} (model: {})", endpoint, remote_model);
            auto p = services.remote_provider(endpoint, remote_model);
            if (!p) return fail("Failed to initialize remote ASR for retranscription: " + p.error().message);
            provider = std::move(*p);
        } else {
            auto p = services.local_provider(req.model.value_or("sense-voice"));
            if (!p) return std::move(p).error();
            provider = std::move(*p);
        }
        tracker->set_total_speech_seconds(chunk_total);
        if (auto r = rec.run_provider(provider, remote); !r) return r.error();
    }

    // 13. End of recognition.
    log_info(LOG_TARGET, "Transcription complete: {} segments transcribed", rec.pieces.size());
    // Without a single piece the job fails even when no chunk reported an error, for example when
    // three chunks all gave blank text; the reason is then the general no-result message.
    // Otherwise the first failure is quoted.
    if (rec.pieces.empty()) {
        const Error reason = rec.failures.empty() ? keyed_error(ErrorKind::Internal, message_keys::NO_CHUNK_RESULT, {}) : rec.failures.front();
        log_warn(LOG_TARGET, "离线识别未取得任何结果（{} 个分片，{} 个失败）：{}", n, rec.failures.size(), reason.message);
        return keyed_error(ErrorKind::Internal, message_keys::ALL_CHUNKS_FAILED, {{"n", std::to_string(n)}, {"error", reason}});
    }
    // Some text is enough to succeed. With 10 chunks and 2 failures the job saves what it has and
    // adds one warning naming the count 2 and the first error.
    if (!rec.failures.empty())
        rec.warnings.push_back(
            keyed_message(message_keys::SOME_CHUNKS_FAILED, {{"n", std::to_string(rec.failures.size())}, {"error", rec.failures.front()}})
                .text);
    // A cancel that arrives after the last chunk is only logged, so that finished recognition is
    // not thrown away.
    if (cancelled()) log_info(LOG_TARGET, "识别已完成，忽略迟到的取消请求（保存结果而不是丢弃）");

    // The pieces and warnings are moved out, so the Recognizer must not be used after this.
    return save_retranscription(app, events,
                                SaveInput{req.folder, *audio_path, duration, decoded_duration, model_id,
                                          std::move(language), start, std::move(rec.pieces), std::move(rec.warnings)});
}

}  // namespace ql::retranscription
