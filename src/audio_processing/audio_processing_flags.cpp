/*
 * Holds three independent on/off switches in process-wide atomics, so that capture threads can
 * read them without a lock while a command changes them. Relaxed ordering is enough because no
 * other data is published through a flag.
 */
#include "audio_processing/audio_processing_flags.h"

#include <atomic>

#include "common/log.h"

namespace ql::audio_processing {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

// Read on capture threads without ordering needs: each flag stands alone.
std::atomic<bool> agc_enabled_flag{false};
std::atomic<bool> rnnoise_enabled_flag{false};
std::atomic<bool> ebu_enabled_flag{false};

}  // namespace

bool is_agc_enabled() { return agc_enabled_flag.load(std::memory_order_relaxed); }
bool is_rnnoise_enabled() { return rnnoise_enabled_flag.load(std::memory_order_relaxed); }
bool is_ebu_enabled() { return ebu_enabled_flag.load(std::memory_order_relaxed); }

// The flags are loaded one after another, so a call that overlaps a set may report some new values
// and some old ones.
Result<nlohmann::ordered_json> get_audio_processing_flags() {
    nlohmann::ordered_json out;
    out["agc"] = is_agc_enabled();
    out["rnnoise"] = is_rnnoise_enabled();
    out["ebu"] = is_ebu_enabled();
    return out;
}

// An absent value leaves its flag as it was; with none given, nothing is stored or logged.
Result<void> set_audio_processing_flags(std::optional<bool> agc, std::optional<bool> rnnoise,
                                        std::optional<bool> ebu) {
    if (agc) {
        agc_enabled_flag.store(*agc, std::memory_order_relaxed);
        log_info(LOG_TARGET, "Audio processing flag: AGC = {}", *agc);
    }
    if (rnnoise) {
        rnnoise_enabled_flag.store(*rnnoise, std::memory_order_relaxed);
        log_info(LOG_TARGET, "Audio processing flag: RNNoise = {}", *rnnoise);
    }
    if (ebu) {
        ebu_enabled_flag.store(*ebu, std::memory_order_relaxed);
        log_info(LOG_TARGET, "Audio processing flag: EBU R128 = {}", *ebu);
    }
    return {};
}

}  // namespace ql::audio_processing
