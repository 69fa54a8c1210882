#pragma once
// Turns a streaming recogniser's running hypothesis into transcript units (one final
// `transcript-update` each) grouped into paragraphs, and shows the open unit as partial
// updates. Owned by one streaming run (the local streaming loop or the remote session) and
// used only on its thread; the counters below are the only shared state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

// Sources of `sequence_id` and `paragraph_id` for every flow; taken by fetch-and-add.
extern std::atomic<std::uint64_t> FLOW_SEQUENCE_COUNTER;
extern std::atomic<std::uint64_t> FLOW_PARAGRAPH_COUNTER;

// Where the flow hands its text for translation. The default goes to the translation
// subsystem; tests record the calls.
struct FlowTranslation {
    std::function<void(dispatch::AppHandle&, const std::string& text, std::uint64_t sequence_id)> submit_final;
    std::function<void(dispatch::AppHandle&, const std::string& text, std::uint64_t sequence_id)> submit_partial;
    std::function<void()> clear_partial;
};
FlowTranslation default_flow_translation();

class StreamingFlow {
public:
    // Takes the paragraph id, then the first unit's sequence id, from their counters.
    explicit StreamingFlow(const runtime::Clock& clock = runtime::system_clock(),
                           FlowTranslation translation = default_flow_translation());

    // Takes in the recogniser's latest whole text. `mark_stable`: all of it may be cut into
    // units. `final_split`: the service marked it final: a whole segment of 8+ units may
    // close as one unit, and what is still open after the cuts closes at once.
    void on_result(dispatch::AppHandle& app, std::string_view text, bool mark_stable, bool final_split);
    // The periodic check of pause, age and stall closes and of paragraph pauses.
    void tick(dispatch::AppHandle& app);
    // Closes the open unit at a sentence end or a late clause break; false when none fits.
    bool close_at_natural_break(dispatch::AppHandle& app);
    // Closes whatever is open as one unit. The owner calls it once at the end of its run.
    void close_active_unit(dispatch::AppHandle& app);
    // The recogniser's text starts afresh (a new connection of a remote service): the open unit
    // is closed as a final line, and the next text is taken whole, not compared with the old.
    void restart_text(dispatch::AppHandle& app);

    // Audio handed to the recogniser, in capture order: `position` is where its first sample
    // lies in the saved recording (seconds). Its voiced stretches give every unit its place.
    void note_audio(std::span<const float> samples, std::uint32_t sample_rate, double position);

    // The open unit's text (not trimmed).
    std::string_view active_text() const;

    const std::string& committed() const { return committed_; }
    const std::string& latest() const { return latest_; }
    std::size_t stable_len() const { return stable_len_; }
    std::uint64_t paragraph_id() const { return paragraph_id_; }
    std::uint64_t paragraph_units() const { return paragraph_units_; }
    std::uint64_t unit_sequence_id() const { return unit_sequence_id_; }
    bool paragraph_has_content() const { return paragraph_has_content_; }
    bool paragraph_break_pending() const { return paragraph_break_pending_; }

    // Written by the owner for the audio it passes on, before it hands in text that this
    // audio produced: `timestamp` (seconds) of the latest chunk, and of the latest chunk
    // whose RMS exceeded 0.01 (0 = none yet).
    double audio_time = 0.0;
    double last_voice_time = 0.0;

private:
    struct AudioSpan {
        double start = 0.0;  // seconds in the saved recording
        double end = 0.0;
    };
    // The open unit's place in the audio; its start is fixed at the first call.
    AudioSpan open_unit_span();
    void emit_flow_update(dispatch::AppHandle& app, std::uint64_t paragraph_id, std::uint64_t sequence_id,
                          std::string_view text, bool is_partial, AudioSpan span);
    void emit_final_unit(dispatch::AppHandle& app, std::string_view unit);
    void start_new_paragraph();
    // The next text is taken whole: nothing is committed of it and nothing compared.
    void start_clean_text();
    // Where the open unit begins in `latest`: after `committed` when `latest` begins with it,
    // the whole of `latest` when it only drops or re-punctuates closed text, else after their
    // common prefix.
    std::size_t active_start() const;
    // Whether text that follows a service final goes on from it; false: it begins the next
    // utterance. Learns from it which kind of text the service sends.
    bool continues_last_final(std::string_view text, bool final_split);
    void run_cut_loop(dispatch::AppHandle& app, bool final_split);
    double seconds_since(runtime::TimePoint t) const;

    const runtime::Clock* clock_;
    FlowTranslation translation_;

    std::string committed_;
    std::string latest_;
    std::size_t stable_len_ = 0;
    std::string last_partial_text_;
    std::string last_partial_translated_;
    std::size_t last_partial_translated_units_ = 0;  // count_units of the above
    runtime::TimePoint last_change_at_;
    runtime::TimePoint unit_started_at_;
    runtime::TimePoint last_partial_translation_at_;
    std::uint64_t paragraph_id_ = 0;
    std::uint64_t paragraph_units_ = 0;
    std::uint64_t unit_sequence_id_ = 0;
    bool paragraph_has_content_ = false;
    bool paragraph_break_pending_ = false;
    // The audio's time line: the end of what was noted, the latest voiced stretch (gaps
    // shorter than a pause between utterances are bridged), the open unit's start and the
    // end of the last unit sent as final.
    double heard_until_ = 0.0;
    std::optional<double> voiced_from_;
    double voiced_until_ = 0.0;
    std::optional<double> unit_audio_start_;
    double last_unit_end_ = 0.0;
    // Several lines closed by one result share the voice heard for all of them, each its part
    // by its number of units, so none is left with no time at all.
    struct SharedSpan {
        AudioSpan span;
        std::size_t units = 0;
        std::size_t done = 0;
    };
    std::optional<SharedSpan> shared_span_;
    // The service's last final text (trailing white space trimmed) until text that does not
    // begin with it starts the next utterance; empty when the last text was no final.
    std::string last_final_text_;
    // The session has shown cumulative text (a final repeated and added to): a repeat of the
    // finished text adds nothing. Until then, and once a text after a final starts afresh,
    // each final is taken as one utterance's own text, so an identical final is a new line.
    bool cumulative_text_ = false;
};

}  // namespace ql::transcription
