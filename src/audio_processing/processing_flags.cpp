/*
 * Keeps three process-wide switches in atomics, so a reader on another thread needs no lock. The
 * setter touches just the flags it is given and logs each after storing it. The environment switch
 * is a separate path: it is read afresh at each call, compared with the two accepted spellings,
 * and neither reads nor changes the flags.
 */
#include "audio_processing/processing_flags.h"

#include <atomic>
#include <cstdlib>

#include "common/log.h"

namespace ql::audio {

namespace {
constexpr const char* APP_TARGET = "app_lib";

// Each flag stands alone and guards no other data, so relaxed order is enough; a reader may see
// one flag of a set call changed and the next not yet.
std::atomic<bool> agc_enabled_flag{false};
std::atomic<bool> rnnoise_enabled_flag{false};
std::atomic<bool> ebu_enabled_flag{false};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool is_agc_enabled() { return agc_enabled_flag.load(std::memory_order_relaxed); }
bool is_rnnoise_enabled() { return rnnoise_enabled_flag.load(std::memory_order_relaxed); }
bool is_ebu_enabled() { return ebu_enabled_flag.load(std::memory_order_relaxed); }

void set_audio_processing_flags(std::optional<bool> agc, std::optional<bool> rnnoise, std::optional<bool> ebu) {
    if (agc) {
        agc_enabled_flag.store(*agc, std::memory_order_relaxed);
        log_info(APP_TARGET, "Audio processing flag: AGC = {}", *agc);
    }
    if (rnnoise) {
        rnnoise_enabled_flag.store(*rnnoise, std::memory_order_relaxed);
        log_info(APP_TARGET, "Audio processing flag: RNNoise = {}", *rnnoise);
    }
    if (ebu) {
        ebu_enabled_flag.store(*ebu, std::memory_order_relaxed);
        log_info(APP_TARGET, "Audio processing flag: EBU R128 = {}", *ebu);
    }
}

bool skip_value_counts_as_set(std::string_view value) {
    if (value == "1") return true;
    // Fixes the length before the loop indexes four characters of both strings; "TrUe" passes.
    if (value.size() != 4) return false;
    constexpr std::string_view word = "true";
    for (std::size_t i = 0; i < 4; ++i)
        if (ascii_lower(value[i]) != word[i]) return false;
    return true;
}

bool skip_audio_enhancement() {
    const char* value = std::getenv(SKIP_AUDIO_ENHANCEMENT_VAR);
    // Both accepted spellings are ASCII, so a value that is not UTF-8 can never match.
    return value != nullptr && skip_value_counts_as_set(value);
}

}  // namespace ql::audio
