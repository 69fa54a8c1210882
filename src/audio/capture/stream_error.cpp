/*
 * Sorts free-form error texts into kinds by searching the lower-cased text for fixed phrases. The
 * first match decides, and the disconnect phrases come first: "Stream failed: device not found" is
 * DeviceDisconnected, not StreamFailed.
 */
#include "audio/capture/stream_error.h"

#include "audio/devices/name_text.h"
#include "common/log.h"

namespace ql::audio {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::pipeline";

// Entries must be lower case, since they are compared with lower-cased text.
constexpr std::string_view DISCONNECT_PHRASES[] = {
    "device is no longer available", "device not found", "device disconnected",
    "no such device",                "device unavailable", "device removed",
};

}  // namespace

shared::AudioErrorKind classify_stream_error(std::string_view error_text, std::string_view device_name) {
    const std::string text = to_lower_unicode(error_text);
    for (auto phrase : DISCONNECT_PHRASES) {
        if (contains(text, phrase)) {
            log_warn(LOG_TARGET, "🔌 Device disconnect detected for: {}", device_name);
            return shared::AudioErrorKind::DeviceDisconnected;
        }
    }
    if (contains(text, "permission") || contains(text, "access denied")) return shared::AudioErrorKind::PermissionDenied;
    if (contains(text, "channel closed")) return shared::AudioErrorKind::ChannelClosed;
    // Gives the same kind as the fallback below, but without the unknown-error warning.
    if (contains(text, "stream") && contains(text, "failed")) return shared::AudioErrorKind::StreamFailed;
    log_warn(LOG_TARGET, "Unknown audio error: {}", error_text);
    return shared::AudioErrorKind::StreamFailed;
}

}  // namespace ql::audio
