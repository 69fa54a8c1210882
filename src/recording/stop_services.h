#pragma once
// What the stop sequence calls outside recording control, and its time limits. Production
// takes default_stop_services(); tests replace parts (a clock, translation fakes).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

using SequencedTexts = std::vector<std::pair<std::uint64_t, std::string>>;

struct StopLimits {
    std::chrono::milliseconds transcription{20000};  // the live transcription task's last results
    std::chrono::milliseconds drain{20000};          // the final translations settle (also per backfill round)
    std::chrono::milliseconds backfill{25000};       // the whole backfill
    std::chrono::milliseconds save{300000};          // the final save of the files
    std::chrono::milliseconds drain_poll{200};       // how often a drain wait looks
    std::chrono::milliseconds tick{500};             // shutdown progress period
};

struct StopServices {
    const runtime::Clock* clock = &runtime::system_clock();
    StopLimits limits{};
    std::function<bool()> translation_enabled;
    std::function<std::string()> translation_engine;
    // Called with a zero time-out by the drain waits, which do their own pacing: true when no
    // final translation is queued or running.
    std::function<bool(std::chrono::milliseconds)> wait_for_final_translations;
    std::function<SequencedTexts(const SequencedTexts&)> segments_missing_final_translation;
    std::function<void(dispatch::AppHandle&, const std::string& text, std::uint64_t sequence_id)>
        submit_final_translation;
    std::function<void(dispatch::AppHandle&)> update_tray_menu;
    std::function<void()> stop_level_monitoring;
};

StopServices default_stop_services();

}  // namespace ql::recording
