/*
 * Connects the subtitle buffer to its sources and its reader. Event listeners decode transcript
 * and translation payloads into the buffer they are given, while the commands work on the
 * process-wide one; the two share lines only when that same buffer is passed in.
 */
#include "subtitle/subtitle_feed.h"
#include "subtitle/subtitle_overlay.h"

namespace ql::subtitle {

void register_subtitle_listeners(runtime::EventBus& events, SubtitleBuffer& buffer) {
    // The lambda holds a reference, so buffer must outlive the listener.
    events.listen("transcript-update", [&buffer](const std::string& payload) {
        auto seg = shared::decode_seg(std::string_view(payload));
        // An undecodable payload is dropped without a log or an error.
        if (!seg) return;
        buffer.push_segment({seg->sequence_id, seg->text, seg->is_partial});
    });
    events.listen("translate-update", [&buffer](const std::string& payload) {
        auto tr = shared::decode_tr(std::string_view(payload));
        // Skipping empty texts keeps them from replacing a stored translation or creating a blank
        // line.
        if (!tr || tr->is_partial || tr->translated_text.empty()) return;
        buffer.push_translation({tr->sequence_id, tr->translated_text});
    });
}

void register_subtitle_commands(dispatch::Registry& r) {
    register_subtitle_overlay_commands(r);
    r.bind("push_subtitle_segment", [](const shared::SubtitleSegmentInput& update) -> Result<void> {
        subtitle_buffer().push_segment(update);
        return {};
    });
    r.bind("push_subtitle_translation", [](const shared::SubtitleTranslationInput& update) -> Result<void> {
        subtitle_buffer().push_translation(update);
        return {};
    });
    r.bind("get_subtitle_segments",
           []() -> Result<nlohmann::ordered_json> { return to_json(subtitle_buffer().snapshot()); });
    r.bind("clear_subtitle_segments", []() -> Result<void> {
        subtitle_buffer().clear();
        return {};
    });
}

}  // namespace ql::subtitle
