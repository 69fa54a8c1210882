/*
 * Connects the stop sequence to the translation functions, the tray and the level meters. Each
 * lambda asks its target when the stop calls it, not when the set is built, so the translation
 * switch and engine are those in force at that moment.
 */
#include "recording/stop_services.h"

#include "audio_processing/level_monitor.h"
#include "translation/final_translation_queue.h"
#include "translation/translation_settings.h"
#include "translation/translation_switch.h"
#include "recording/tray_refresh.h"

namespace ql::recording {

StopServices default_stop_services() {
    // The clock and the time limits keep the defaults declared in StopServices; only the function
    // members are empty until assigned here.
    StopServices s;
    s.translation_enabled = [] { return translation::translation_enabled(); };
    s.translation_engine = [] { return translation::effective_translation_engine(); };
    s.wait_for_final_translations = [](std::chrono::milliseconds t) {
        return translation::wait_for_final_translations(t);
    };
    s.segments_missing_final_translation = [](const SequencedTexts& pairs) {
        return translation::segments_missing_final_translation(pairs);
    };
    s.submit_final_translation = [](dispatch::AppHandle& app, const std::string& text, std::uint64_t id) {
        translation::submit_final_translation(app, text, id, std::nullopt);
    };
    s.update_tray_menu = [](dispatch::AppHandle& app) { refresh_tray_menu(app); };
    s.stop_level_monitoring = [] { audio_processing::stop_level_monitoring(); };
    return s;
}

}  // namespace ql::recording
