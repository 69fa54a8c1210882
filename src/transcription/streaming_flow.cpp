#include "transcription/streaming_flow.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "runtime/abandon_scope.h"
#include "shared/transcript_update.h"
#include "transcription/flow_settings.h"
#include "transcription/transcript_text_rules.h"
#include "translation/final_translation_queue.h"
#include "translation/partial_translation.h"

namespace ql::transcription {

std::atomic<std::uint64_t> FLOW_SEQUENCE_COUNTER{0};
std::atomic<std::uint64_t> FLOW_PARAGRAPH_COUNTER{0};

namespace {

constexpr const char* LOG_TARGET = "app_lib::transcription::streaming_flow";

// A new paragraph starts at a sentence or whole-final cut once the paragraph holds this many units.
constexpr std::uint64_t PARAGRAPH_MAX_UNITS = 300;
constexpr float FLOW_CONFIDENCE = 0.9f;
// A partial translation is re-submitted at once when the text grew by more than this.
constexpr std::size_t PARTIAL_TRANSLATION_GROWTH = 7;
// … or when this long has passed since the last submission.
constexpr runtime::Duration PARTIAL_TRANSLATION_INTERVAL = std::chrono::milliseconds(600);
// Silence that closes an open unit of 8+ units.
constexpr double PAUSE_CLOSE_SECS = 4.0;
// An open unit this old closes at a natural break, or whole once it reaches the second age.
constexpr double AGE_CLOSE_SECS = 12.0;
constexpr double AGE_WHOLE_CLOSE_SECS = 20.0;
// No new text for this long closes whatever is open.
constexpr double STALL_CLOSE_SECS = 30.0;
// Voice for the units' times: 10 ms frames above this RMS. A quiet stretch shorter than the
// gap belongs to the same speech; a longer one ends it.
constexpr float SPAN_VOICE_RMS = 0.01f;
constexpr double SPAN_VOICE_GAP_SECS = 0.4;
// A unit whose text came with no voice heard since the last unit: it is taken to have
// begun this long before the latest audio (never before the last unit's end).
constexpr double SPAN_UNVOICED_LEAD_SECS = 1.0;

// True when the text holds at least two characters that are not white space.
bool has_two_visible_chars(std::string_view text) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = leading_white_space_len(text.substr(i));
        if (len > 0) {
            i += len;
            continue;
        }
        if (++seen >= 2) return true;
        do ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    }
    return false;
}

}  // namespace

FlowTranslation default_flow_translation() {
    FlowTranslation t;
    t.submit_final = [](dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id) {
        if (runtime::current_work_abandoned()) return;
        translation::submit_final_translation(app, text, sequence_id, std::nullopt);
    };
    t.submit_partial = [](dispatch::AppHandle& app, const std::string& text, std::uint64_t sequence_id) {
        if (runtime::current_work_abandoned()) return;
        translation::submit_partial_translation(app, text, sequence_id);
    };
    t.clear_partial = [] { translation::clear_partial_translation(); };
    return t;
}

StreamingFlow::StreamingFlow(const runtime::Clock& clock, FlowTranslation translation)
    : clock_(&clock), translation_(std::move(translation)) {
    paragraph_id_ = FLOW_PARAGRAPH_COUNTER.fetch_add(1);
    unit_sequence_id_ = FLOW_SEQUENCE_COUNTER.fetch_add(1);
    const auto now = clock_->now();
    last_change_at_ = now;
    unit_started_at_ = now;
    last_partial_translation_at_ = now - PARTIAL_TRANSLATION_INTERVAL;
}

std::size_t StreamingFlow::active_start() const {
    if (std::string_view(latest_).starts_with(committed_)) return committed_.size();
    if (is_normalized_prefix(committed_, latest_)) return latest_.size();
    return common_prefix_len(committed_, latest_);
}

bool StreamingFlow::continues_last_final(std::string_view text, bool final_split) {
    const std::string_view visible = trim_white_space(text);
    if (text.starts_with(last_final_text_)) {
        // Both end at the last visible character, so equal sizes mean the same text.
        if (visible.data() + visible.size() > text.data() + last_final_text_.size()) {
            cumulative_text_ = true;
            return true;
        }
        // A partial that only shows the final again changes nothing; a final that repeats it
        // is a new utterance unless the service repeats its finished text.
        return !final_split || cumulative_text_;
    }
    // A cumulative service that re-punctuated the final it repeats.
    if (cumulative_text_ && normalized_prefix_end(last_final_text_, text)) return true;
    cumulative_text_ = false;
    return false;
}

void StreamingFlow::note_audio(std::span<const float> samples, std::uint32_t sample_rate, double position) {
    if (sample_rate == 0 || samples.empty()) return;
    const std::size_t frame = std::max<std::size_t>(1, sample_rate / 100);
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t n = std::min(frame, samples.size() - at);
        double squares = 0.0;
        for (std::size_t i = at; i < at + n; ++i) squares += static_cast<double>(samples[i]) * samples[i];
        if (!(std::sqrt(squares / static_cast<double>(n)) > SPAN_VOICE_RMS)) continue;  // NaN is no voice
        const double from = position + static_cast<double>(at) / sample_rate;
        if (!voiced_from_ || from - voiced_until_ > SPAN_VOICE_GAP_SECS) voiced_from_ = from;
        voiced_until_ = std::max(voiced_until_, from + static_cast<double>(n) / sample_rate);
    }
    heard_until_ = std::max(heard_until_, position + static_cast<double>(samples.size()) / sample_rate);
}

StreamingFlow::AudioSpan StreamingFlow::open_unit_span() {
    const bool voiced_since_last = voiced_from_ && voiced_until_ > last_unit_end_;
    if (!unit_audio_start_) {
        unit_audio_start_ = voiced_since_last ? std::max(*voiced_from_, last_unit_end_)
                                              : std::max(last_unit_end_, heard_until_ - SPAN_UNVOICED_LEAD_SECS);
    }
    const double start = *unit_audio_start_;
    const double end = voiced_since_last && voiced_until_ > start ? voiced_until_ : std::max(start, heard_until_);
    return AudioSpan{start, end};
}

std::string_view StreamingFlow::active_text() const { return std::string_view(latest_).substr(active_start()); }

double StreamingFlow::seconds_since(runtime::TimePoint t) const {
    return std::chrono::duration<double>(clock_->now() - t).count();
}

void StreamingFlow::on_result(dispatch::AppHandle& app, std::string_view text, bool mark_stable, bool final_split) {
    // A blank result (a service's empty partial, the stream's empty last read) would otherwise
    // empty `latest` and drop the open unit unsent; the unit stays for the close rules.
    if (trim_white_space(text).empty() && !trim_white_space(active_text()).empty()) return;
    // After a service final, text that does not go on from it begins the next utterance (a
    // service that sends each utterance's own text): it is taken whole. Comparing it with the
    // closed text would take shared first words ("I think so." then "I agree.") for a rewrite
    // and cut them, and would swallow a one-word reply said twice ("Yes." then "Yes.").
    if (!last_final_text_.empty() && !trim_white_space(text).empty()) {
        if (!continues_last_final(text, final_split)) {
            close_active_unit(app);
            start_clean_text();
        } else if (const auto past = normalized_prefix_end(last_final_text_, text);
                   past && *past > committed_.size() && text.starts_with(committed_)) {
            // The marks a cumulative service puts after its final ("好的" then "好的，我们")
            // belong to the closed line, not to the start of the next one.
            committed_.assign(text, 0, *past);
        }
    }

    if (mark_stable) stable_len_ = text.size();
    if (text == latest_) {
        if (!mark_stable || committed_.size() == stable_len_) return;
    } else {
        last_change_at_ = clock_->now();
        latest_.assign(text);
    }

    // Closed text given again with other punctuation or case stays closed (all of `latest`
    // while it does not go past it), so its words are not sent a second time.
    if (!std::string_view(latest_).starts_with(committed_) && !is_normalized_prefix(committed_, latest_)) {
        if (const auto end = normalized_prefix_end(committed_, latest_)) {
            committed_.assign(latest_, 0, *end);
        } else {
            // A recogniser that rewrote text already closed: units stay as sent, and what
            // follows the cut-back point is sent again in later units.
            const std::size_t c = common_prefix_len(committed_, latest_);
            if (latest_.size() <= committed_.size() || 2 * c < committed_.size()) committed_.resize(c);
        }
    }
    stable_len_ = std::min(stable_len_, latest_.size());

    if (paragraph_break_pending_ && !trim_white_space(active_text()).empty()) start_new_paragraph();

    if (const auto open_units = count_units(trim_white_space(active_text())); open_units > 0)
        shared_span_ = SharedSpan{.span = open_unit_span(), .units = open_units};
    run_cut_loop(app, final_split);
    // The service will not change a final: the rest of it is a line now, not interim text.
    if (final_split) close_active_unit(app);
    shared_span_.reset();

    const std::string_view active = active_text();
    const std::string_view trimmed = trim_white_space(active);
    if (!trimmed.empty() && active != last_partial_text_) {
        last_partial_text_.assign(active);
        emit_flow_update(app, paragraph_id_, unit_sequence_id_, active, true, open_unit_span());
        paragraph_has_content_ = true;
    }

    if (!trimmed.empty() && trimmed != last_partial_translated_) {
        const std::size_t now_units = count_units(trimmed);
        const std::size_t before_units = last_partial_translated_units_;
        const std::size_t growth = now_units > before_units ? now_units - before_units : 0;
        const auto now = clock_->now();
        if (growth > PARTIAL_TRANSLATION_GROWTH || now - last_partial_translation_at_ >= PARTIAL_TRANSLATION_INTERVAL) {
            last_partial_translated_.assign(trimmed);
            last_partial_translated_units_ = now_units;
            last_partial_translation_at_ = now;
            if (translation_.submit_partial) translation_.submit_partial(app, last_partial_translated_, unit_sequence_id_);
        }
    }

    if (final_split) {
        // Up to the end of its last visible character: a service may or may not keep a
        // trailing space when it repeats the text.
        const std::string_view visible = trim_white_space(latest_);
        const std::size_t end = visible.empty() ? 0 : static_cast<std::size_t>((visible.data() + visible.size()) - latest_.data());
        last_final_text_.assign(latest_, 0, end);
    }
}

void StreamingFlow::run_cut_loop(dispatch::AppHandle& app, bool final_split) {
    for (;;) {
        const std::size_t end = floor_char_boundary(latest_, std::min(stable_len_, latest_.size()));
        // The length of `committed` even when it is not a prefix of `latest`.
        const std::size_t start = floor_char_boundary(latest_, std::min(committed_.size(), end));
        if (start >= end) return;
        const std::string_view segment = std::string_view(latest_).substr(start, end - start);

        std::optional<std::size_t> cut = find_sentence_end(segment, SENTENCE_MIN_UNITS);
        bool opens_paragraph = cut.has_value();
        if (!cut && final_split && count_units(segment) >= SENTENCE_MIN_UNITS) {
            cut = segment.size();
            opens_paragraph = true;
        }
        if (!cut) cut = find_clause_break(segment);
        if (!cut) return;

        const std::string_view unit = trim_white_space(segment.substr(0, *cut));
        if (!has_two_visible_chars(unit)) return;
        const std::string unit_text(unit);
        committed_.assign(latest_, 0, start + *cut);
        emit_final_unit(app, unit_text);
        // A clause-break cut never opens a paragraph: it may fall mid-sentence.
        if (paragraph_units_ >= PARAGRAPH_MAX_UNITS && opens_paragraph) start_new_paragraph();
    }
}

bool StreamingFlow::close_at_natural_break(dispatch::AppHandle& app) {
    const std::string_view active = active_text();
    const std::size_t lead = leading_white_space_len(active);
    const std::string_view t = trim_white_space(active);
    if (t.empty()) return false;
    auto cut = find_sentence_end(t, SENTENCE_MIN_UNITS);
    if (!cut) cut = find_clause_break_after(t, CLAUSE_AFTER_MIN_UNITS);
    if (!cut || *cut == t.size()) return false;
    const std::string head(trim_white_space(t.substr(0, *cut)));
    if (count_units(head) < SENTENCE_MIN_UNITS) return false;
    const std::size_t pos = active_start() + lead + *cut;
    committed_.assign(latest_, 0, pos);
    stable_len_ = std::max(stable_len_, pos);
    emit_final_unit(app, head);
    return true;
}

void StreamingFlow::close_active_unit(dispatch::AppHandle& app) {
    const std::string unit(trim_white_space(active_text()));
    if (unit.empty()) return;
    committed_ = latest_;
    stable_len_ = latest_.size();
    emit_final_unit(app, unit);
}

void StreamingFlow::restart_text(dispatch::AppHandle& app) {
    close_active_unit(app);
    start_clean_text();
    last_change_at_ = clock_->now();
}

void StreamingFlow::start_clean_text() {
    committed_.clear();
    latest_.clear();
    stable_len_ = 0;
    last_partial_text_.clear();
    last_final_text_.clear();
}

void StreamingFlow::tick(dispatch::AppHandle& app) {
    const double silence = last_voice_time > 0.0 ? audio_time - last_voice_time : 0.0;
    const std::size_t units = count_units(trim_white_space(active_text()));
    if (units == 0) unit_started_at_ = clock_->now();  // an empty unit does not age
    const double age = seconds_since(unit_started_at_);

    if (silence >= PAUSE_CLOSE_SECS && units >= SENTENCE_MIN_UNITS) {
        log_info(LOG_TARGET, "⏸️ 流式管线停顿闭合（≥4s 静音）");
        if (!close_at_natural_break(app)) close_active_unit(app);
    } else if (units >= SENTENCE_MIN_UNITS && age >= AGE_CLOSE_SECS) {
        if (close_at_natural_break(app)) {
            log_info(LOG_TARGET, "⏳ 流式管线活跃单元已存活 {:.0f}s（上游未给 final）— 按自然边界闭合送译", age);
        } else if (age >= AGE_WHOLE_CLOSE_SECS) {
            log_info(LOG_TARGET, "⏳ 流式管线活跃单元已存活 {:.0f}s 且无可用断点 — 整段闭合送译", age);
            close_active_unit(app);
        }
    } else if (units > 0 && seconds_since(last_change_at_) > STALL_CLOSE_SECS) {
        log_info(LOG_TARGET, "⏰ 流式管线 30s 停滞超时 — 闭合活跃单元");
        if (!close_at_natural_break(app)) close_active_unit(app);
    }

    if (silence >= static_cast<double>(FLOW_PAUSE_SECS.load()) && paragraph_has_content_) paragraph_break_pending_ = true;
}

void StreamingFlow::emit_final_unit(dispatch::AppHandle& app, std::string_view unit) {
    if (translation_.clear_partial) translation_.clear_partial();
    last_partial_text_.clear();
    last_partial_translated_.clear();
    last_partial_translated_units_ = 0;
    unit_started_at_ = clock_->now();
    paragraph_units_ += count_units(unit);
    paragraph_has_content_ = true;
    AudioSpan span = open_unit_span();
    if (shared_span_) {
        shared_span_->done += count_units(unit);
        const double share = std::min(1.0, double(shared_span_->done) / double(shared_span_->units));
        const AudioSpan& all = shared_span_->span;
        span.end = std::max(span.start, std::min(span.end, all.start + (all.end - all.start) * share));
    }
    unit_audio_start_.reset();
    last_unit_end_ = span.end;
    emit_flow_update(app, paragraph_id_, unit_sequence_id_, unit, false, span);
    if (translation_.submit_final) translation_.submit_final(app, std::string(unit), unit_sequence_id_);
    unit_sequence_id_ = FLOW_SEQUENCE_COUNTER.fetch_add(1);
}

void StreamingFlow::start_new_paragraph() {
    paragraph_break_pending_ = false;
    paragraph_id_ = FLOW_PARAGRAPH_COUNTER.fetch_add(1);
    paragraph_units_ = 0;
    paragraph_has_content_ = false;
    log_info(LOG_TARGET, "📑 流式管线分段 → paragraph {}", paragraph_id_);
}

void StreamingFlow::emit_flow_update(dispatch::AppHandle& app, std::uint64_t paragraph_id, std::uint64_t sequence_id,
                                     std::string_view text, bool is_partial, AudioSpan span) {
    if (trim_white_space(text).empty()) return;
    if (runtime::current_work_abandoned()) return;  // the stop gave this session up
    shared::TranscriptUpdate update;
    update.text.assign(text);  // partial text goes out untrimmed
    update.timestamp = shared::utc_time_of_day_now();
    update.source = "Audio";
    update.sequence_id = sequence_id;
    update.is_partial = is_partial;
    update.confidence = FLOW_CONFIDENCE;
    update.chunk_start_time = span.start;
    update.audio_start_time = span.start;
    update.audio_end_time = span.end;
    update.duration = span.end - span.start;
    update.paragraph_id = paragraph_id;
    try {
        nlohmann::ordered_json payload;
        shared::to_json(payload, update);
        app.events().emit("transcript-update", payload);
    } catch (const std::exception& e) {
        log_warn(LOG_TARGET, "流式管线 emit transcript-update 失败: {}", e.what());
    }
}

}  // namespace ql::transcription
