/*
 * Keeps two mutex-guarded strings for the whole process, a preference that starts as "auto" and an
 * optional override, and combines them at read time: an override that is set wins, otherwise the
 * preference is returned.
 */
#include "transcription/asr_language.h"

#include <mutex>

namespace ql::transcription {
namespace {

struct Preference {
    std::mutex mutex;
    std::string value = "auto";
};
struct Override {
    std::mutex mutex;
    std::optional<std::string> value;
};

// Created on first use and destroyed at the end of the process.
Preference& preference() {
    static Preference p;
    return p;
}
Override& override_slot() {
    static Override o;
    return o;
}

}  // namespace

void set_audio_test_language(std::optional<std::string> language) {
    auto& o = override_slot();
    std::lock_guard lock(o.mutex);
    o.value = std::move(language);
}

void set_recognition_language_preference(std::string language) {
    auto& p = preference();
    std::lock_guard lock(p.mutex);
    p.value = std::move(language);
}

std::string recognition_language_preference() {
    auto& p = preference();
    std::lock_guard lock(p.mutex);
    return p.value;
}

std::optional<std::string> effective_asr_language() {
    {
        auto& o = override_slot();
        std::lock_guard lock(o.mutex);
        // Presence decides, not content, so a blank override still wins. This scope ends before
        // the fallback, so the two locks are never held together.
        if (o.value) return o.value;
    }
    return recognition_language_preference();
}

}  // namespace ql::transcription
