// The two on-demand workers of live translation: one drains the final queue in order, one
// translates the newest partial line. Each ends when it finds nothing left; the submission
// that claims its running flag starts the next.

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "common/log.h"
#include "translation/live_queue_state.h"
#include "translation/translation_cache.h"
#include "translation/translation_engines.h"
#include "translation/translation_plan.h"
#include "translation/translation_settings.h"
#include "translation/translation_update.h"
#include "shared/remote_service.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

// Whole seconds since the Unix epoch, from the configured source when one is set. A system clock
// before the epoch gives 0, because a negative count cast to unsigned would become a huge time.
std::uint64_t wall_seconds(const LiveTranslationConfig& c) {
    if (c.unix_seconds) return c.unix_seconds();
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The JSON conversion happens inside the try as well, so a standard exception from it or from the
// bus comes back as false plus a text, and the worker goes on to its next line.
bool emit_update(runtime::EventBus& bus, const TranslationUpdate& update, std::string& error) {
    try {
        nlohmann::ordered_json payload = update;
        bus.emit("translate-update", payload);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// The stream state of one engine call and the sink that turns its pieces into throttled
// `translate-update`s with is_partial true.
struct StreamSink {
    runtime::EventBus& bus;
    const runtime::Clock& clock;
    LiveTranslationConfig config;
    // Sent again and again with translated_text growing; the other fields stay as the job set
    // them.
    TranslationUpdate update;
    std::optional<std::uint64_t> generation{};  // partial lines: stop once it moved
    std::optional<std::uint64_t> epoch{};       // final lines: stop once a reset happened
    // Pieces added since the last emit, not since the start of the line.
    std::size_t pieces = 0;
    // The handlers set this to the job's start, so the throttle interval runs from there and not
    // from the clock's zero.
    runtime::TimePoint last_emit{};
    // An engine may go on delivering pieces after a reset; this keeps the log to one entry for the
    // line.
    bool stale_logged = false;

    void operator()(const std::string& piece) {
        auto& s = live_state();
        // A newer generation has replaced this partial line, so its remaining pieces are dropped
        // without a log entry.
        if (generation && s.partial_generation.load() != *generation) return;
        if (epoch && s.current_epoch.load() != *epoch) {
            if (!stale_logged) log_info(LOG_TARGET, "翻译进度已过期（会话已重置），丢弃 seq={}", update.sequence_id);
            stale_logged = true;
            return;
        }
        // Added before the throttle decides, so a piece held back now is part of the next update
        // that goes out.
        update.translated_text += piece;
        ++pieces;
        const auto now = clock.now();
        // Either limit lets an update through. With stream_pieces 4 and an interval of 100 ms,
        // pieces at 10, 20 and 30 ms are held and a fourth at 40 ms is sent; a lone piece 120 ms
        // after the last emit is sent too.
        if (pieces < config.stream_pieces && now - last_emit < config.stream_interval) return;
        pieces = 0;
        last_emit = now;
        std::string error;
        // The emit runs in both cases; a failure is logged just for final lines, which carry no
        // generation.
        if (!emit_update(bus, update, error) && !generation)
            log_warn(LOG_TARGET, "translate-update (partial) emit failed: {}", error);
    }
};

// Runs a local engine call where the worker runs, on the blocking pool already: a hop to
// another pool thread and back costs each line a handoff and buys nothing. A throw becomes
// the call's error.
template <class F>
Result<std::string> run_engine_call(F job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return keyed_error(ErrorKind::Internal, message_keys::TRANSLATE_TASK_FAILED, {{"error", e.what()}});
    } catch (...) {
        return keyed_error(ErrorKind::Internal, message_keys::TRANSLATE_TASK_FAILED, {{"error", "unknown failure"}});
    }
}

// hymt2 gets one call, with the sink if there is one. Another engine name goes to opus, which has
// no sink and gets a second try when its first answer is blank. An error from the first opus call
// is returned at once, without a retry.
Result<std::string> run_local_translation(const TranslationEngines& engines, const std::string& text,
                                          std::uint64_t sequence_id, const TranslationPlan& plan,
                                          const std::string& engine, const TokenSink* sink) {
    if (engine == "hymt2") return engines.hymt2(text, plan.direction, true, sink);
    auto first = engines.opus(plan.direction, text, 1);
    if (!first) return first;
    if (!trim(*first).empty()) return first;
    log_warn(LOG_TARGET, "翻译返回空结果，重试一次 seq={} 输入 {} 字", sequence_id, char_count(text));
    auto second = engines.opus(plan.direction, text, 1);
    if (second && !trim(*second).empty()) return second;
    // Here the first answer is a success with blank text. Returning it, even when the retry failed
    // with an error, makes the caller report an empty translation and not a failed call.
    return first;
}

// The engine's answer or error. The filtered flag comes from the remote engine alone and selects
// the reason given when the text is blank.
struct Outcome {
    Result<std::string> text;
    bool filtered = false;
};

// Picks the engine by name and brings the different return types into one Outcome. A name that is
// neither remote nor custom-api is handled as a local engine.
Outcome run_final_engine(const std::string& engine, const FinalTranslationJob& job, const TranslationPlan& plan,
                         StreamSink& stream) {
    const auto engines = translation_engines();
    // Holds a reference to the caller's stream, so an engine must not call the sink once its call
    // has returned.
    const TokenSink sink = [&stream](const std::string& piece) { stream(piece); };
    if (engine == "remote") {
        auto r = engines->remote(job.text, plan.direction, true, 3, &sink);
        if (!r) return {std::move(r).error()};
        return {std::move(r->text), r->output_filtered};
    }
    if (engine == "custom-api") {
        // Read for each job, so a changed configuration applies from the next line. Without one,
        // the job ends in an error before an engine is called.
        auto config = custom_api_config();
        if (!config) return {keyed_error(ErrorKind::InvalidInput, message_keys::CUSTOM_API_NOT_CONFIGURED, {})};
        return {engines->custom_api(*config, job.text, plan.direction, true, &sink, nullptr)};
    }
    // Lines translated by opus get no streamed updates; their text reaches the pages in the single
    // final update.
    const TokenSink* local_sink = engine == "hymt2" ? &sink : nullptr;
    return {run_engine_call([&] { return run_local_translation(*engines, job.text, job.sequence_id, plan, engine, local_sink); })};
}

// Takes one line from plan to final update. A line that needs no translation, became stale, failed
// or came back blank leaves early, with nothing cached and no final update.
void handle_final_job(runtime::EventBus& bus, const FinalTranslationJob& job, const std::string& target) {
    auto& s = live_state();
    const auto plan = plan_translation(job.text, target);
    if (!plan) {
        log_info(LOG_TARGET, "翻译跳过 seq={}（目标 {} / 引擎 {} 判定无需翻译或目标语言不支持）: {}", job.sequence_id,
                 target, effective_translation_engine(), first_chars(job.text, 30));
        return;
    }
    // Engine and configuration are read per job, unlike the target language, which stays fixed for
    // the whole pass.
    const std::string engine = effective_translation_engine();
    const LiveTranslationConfig config = live_translation_config();
    const runtime::Clock& clock = config.clock ? *config.clock : runtime::system_clock();
    StreamSink stream{bus, clock, config,
                      TranslationUpdate{job.sequence_id, job.text, "", plan->source_lang, plan->target_lang, true}};
    // The epoch of the submission, not the current one: a reset between queueing and this point
    // must already make the job stale.
    stream.epoch = job.epoch;
    stream.last_emit = clock.now();
    Outcome outcome = run_final_engine(engine, job, *plan, stream);

    // Checked after the engine call, which can outlast a session, and before the cache is written.
    // Otherwise the old text would be stored under an id that the new session uses for another
    // line.
    if (s.current_epoch.load() != job.epoch) {
        log_info(LOG_TARGET, "翻译结果已过期（会话已重置），丢弃 seq={}", job.sequence_id);
        return;
    }
    // The failure is only logged. With no cache entry, segments_lacking_translation still reports
    // the line, so it can be translated later.
    if (!outcome.text) {
        log_warn(LOG_TARGET, "Translation failed for seq={}: {}", job.sequence_id, outcome.text.error().message);
        return;
    }
    const std::string& text = *outcome.text;
    // Blank text counts as no translation: it is not cached, and the user gets a rate-limited
    // warning in place of an update.
    if (trim(text).empty()) {
        const std::string engine_now = effective_translation_engine();
        std::string model = engine_now;
        if (engine_now == "remote") {
            model = shared::remote_translate_model();
            // With no remote model name set, the engine's name stands in, so the warning does not
            // show an empty one.
            if (model.empty()) model = "remote";
        }
        const Error reason =
            keyed_error(ErrorKind::Internal, outcome.filtered ? message_keys::REASON_FILTERED : message_keys::REASON_NOTHING, {});
        const std::size_t n = char_count(job.text);
        log_warn(LOG_TARGET, "⚠️ 翻译返回空结果 seq={} 引擎={} 模型={}（输入 {} 字）——{}", job.sequence_id, engine_now,
                 model, n, reason.message);
        emit_translation_warning(bus, keyed_message(message_keys::EMPTY_TRANSLATION,
                                                    {{"model", model}, {"n", std::to_string(n)}, {"error", reason}}));
        return;
    }
    log_info(LOG_TARGET, "✅ 翻译完成 seq={} {}→{} 引擎={} {} 字 → {} 字", job.sequence_id, plan->source_lang,
             plan->target_lang, effective_translation_engine(), char_count(job.text), char_count(text));
    // Cached before the emit, so a line whose update could not be sent still counts as translated.
    cache_translation(job.sequence_id, text);
    std::string error;
    if (!emit_update(bus, {job.sequence_id, job.text, text, plan->source_lang, plan->target_lang, false}, error))
        log_warn(LOG_TARGET, "translate-update emit failed: {}", error);
}

// Holds the lock just long enough to remove the oldest job. The engine call runs without it, so
// submissions need not wait for a translation.
std::optional<FinalTranslationJob> take_final_job() {
    auto& s = live_state();
    std::lock_guard lock(s.queue_m);
    if (s.queue.empty()) return std::nullopt;
    FinalTranslationJob job = std::move(s.queue.front());
    s.queue.pop_front();
    return job;
}

// Handles the queue until it is empty. The switch is read once at the start: when off, the waiting
// jobs are dropped; when it goes off during the pass, the jobs already queued are still
// translated.
void final_pass(runtime::EventBus& bus) {
    auto& s = live_state();
    if (!s.enabled.load()) {
        std::lock_guard lock(s.queue_m);
        s.queue.clear();
        return;
    }
    const std::string target = current_target_lang();  // the whole pass uses it
    while (auto job = take_final_job()) handle_final_job(bus, *job, target);
}

void handle_partial_job(runtime::EventBus& bus, const PartialTranslationJob& job) {
    const auto plan = plan_translation(job.text, current_target_lang());
    if (!plan) return;
    // An engine other than the three handled below does nothing here, so its partial lines stay
    // untranslated until they become final.
    const std::string engine = effective_translation_engine();
    const LiveTranslationConfig config = live_translation_config();
    const runtime::Clock& clock = config.clock ? *config.clock : runtime::system_clock();
    StreamSink stream{bus, clock, config,
                      TranslationUpdate{job.sequence_id, job.text, "", plan->source_lang, plan->target_lang, true}};
    // Ties the stream to this version of the partial line: once partial_generation moves on, the
    // sink ignores what the engine still delivers.
    stream.generation = job.generation;
    stream.last_emit = clock.now();
    const TokenSink sink = [&stream](const std::string& piece) { stream(piece); };
    const auto engines = translation_engines();
    // Whatever the engine answers is dropped: a partial line reaches the pages only
    // through the sink's updates.
    if (engine == "hymt2") {
        (void)run_engine_call([&] { return engines->hymt2(job.text, plan->direction, true, &sink); });
    } else if (engine == "remote") {
        (void)engines->remote(job.text, plan->direction, true, 0, &sink);
    } else if (engine == "custom-api") {
        if (auto config = custom_api_config()) (void)engines->custom_api(*config, job.text, plan->direction, true, &sink, nullptr);
    }
}

std::optional<PartialTranslationJob> take_partial_job() {
    auto& s = live_state();
    std::lock_guard lock(s.partial_m);
    std::optional<PartialTranslationJob> job = std::move(s.partial);
    // Moving from an optional leaves it engaged. Without the reset the worker would take the
    // emptied job again and not see the slot as free.
    s.partial.reset();
    return job;
}

}  // namespace

void emit_translation_warning(runtime::EventBus& bus, const Message& message) {
    auto& s = live_state();
    const LiveTranslationConfig config = live_translation_config();
    const std::uint64_t now = wall_seconds(config);
    // A clock set back gives 0, not a wrapped huge difference. With an interval of 60 and the last
    // warning at 1000, a call at 1030 is held back, one at 1060 goes out, and one at 990 counts as
    // 0 seconds and is held back.
    const std::uint64_t since = now >= s.last_warning_secs ? now - s.last_warning_secs : 0;
    if (since < config.warning_interval_secs) return;
    // Stored before the emit, so a warning that fails to go out still uses up the interval.
    s.last_warning_secs = now;
    try {
        bus.emit("translation-warning", nlohmann::ordered_json{{"message", message.text}, {"messageKey", message_json(message)}});
    } catch (...) {
        // a failed warning is not retried
    }
}

// Runs passes until the queue is empty and no restart is needed. The caller must have set
// final_running, and the bus must outlive the worker.
void final_translation_worker(runtime::EventBus* bus) {
    auto& s = live_state();
    for (;;) {
        final_pass(*bus);
        // Cleared before the queue is looked at again. In the other order, a line queued between
        // the look and the clearing would find the flag set, start no worker and stay in the
        // queue.
        s.final_running.store(false);
        // Wakes wait_for_final_translations, which then checks for itself whether the final side
        // is idle.
        notify_final_idle();
        bool more;
        {
            std::lock_guard lock(s.queue_m);
            more = !s.queue.empty();
        }
        // A line queued while this worker was ending is taken here or by the worker its
        // submission started.
        if (!more || s.final_running.exchange(true)) return;
    }
}

// Ends with the same clear, look and claim steps as the final worker, but signals no idle state,
// since the wait covers final lines alone.
void partial_translation_worker(runtime::EventBus* bus) {
    auto& s = live_state();
    for (;;) {
        while (auto job = take_partial_job()) handle_partial_job(*bus, *job);
        s.partial_running.store(false);
        bool more;
        {
            std::lock_guard lock(s.partial_m);
            more = s.partial.has_value();
        }
        // The exchange returns the old value: true means a submission has already started another
        // worker, so this one leaves the job to it.
        if (!more || s.partial_running.exchange(true)) return;
    }
}

}  // namespace ql::translation
