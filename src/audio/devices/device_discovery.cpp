/*
 * Builds the list of audio devices from what the host reports, with fallbacks for when it reports
 * little. list_audio_devices asks for render and capture devices, asks again if nothing came back,
 * and finally settles for the two defaults. discover_devices then adds devices that only the
 * host's full list knows. The overloads without a host use the default one.
 */
#include "audio/devices/device_discovery.h"

#include <algorithm>

#include "common/log.h"

namespace ql::audio {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::devices::platform::windows";

using platform::audio::AudioHost;
using platform::audio::HostDevice;

// Returns false only when the enumeration itself failed, leaving out unchanged. An empty list
// counts as success, so it causes no warning.
bool append(std::vector<AudioDevice>& out, Result<std::vector<HostDevice>> devices,
            AudioDeviceType type) {
    if (!devices) return false;
    for (const auto& d : *devices) out.push_back(AudioDevice{d.name, type});
    return true;
}

}  // namespace

// Failures are only logged, so the result may be partial or empty. Output devices come before
// inputs here, while the fallbacks below list inputs first.
std::vector<AudioDevice> list_audio_devices(AudioHost& host) {
    log_debug(LOG_TARGET, "Using WASAPI host for Windows audio device enumeration");
    std::vector<AudioDevice> out;
    if (!append(out, platform::audio::render_devices(host), AudioDeviceType::Output))
        log_warn(LOG_TARGET, "Failed to enumerate WASAPI output devices");
    if (!append(out, platform::audio::capture_devices(host), AudioDeviceType::Input))
        log_warn(LOG_TARGET, "Failed to enumerate WASAPI input devices");

    // Runs only when both directions gave nothing; one found device is enough to skip the second
    // attempt on the same host.
    if (out.empty()) {
        log_debug(LOG_TARGET, "WASAPI device enumeration failed or returned no devices, falling back to default host");
        if (!append(out, platform::audio::capture_devices(host), AudioDeviceType::Input))
            log_warn(LOG_TARGET, "Failed to enumerate input devices from default host");
        if (!append(out, platform::audio::render_devices(host), AudioDeviceType::Output))
            log_warn(LOG_TARGET, "Failed to enumerate output devices from default host");
    }
    if (out.empty()) {
        log_warn(LOG_TARGET, "No audio devices found, adding default devices only");
        // The lookup can fail or succeed without a device; both must be ruled out before the name
        // is read.
        if (auto d = host.default_capture_device(); d && *d)
            out.push_back(AudioDevice{(*d)->name, AudioDeviceType::Input});
        if (auto d = host.default_render_device(); d && *d)
            out.push_back(AudioDevice{(*d)->name, AudioDeviceType::Output});
    }
    log_debug(LOG_TARGET, "Found {} Windows audio devices", out.size());
    return out;
}

std::vector<AudioDevice> list_audio_devices() {
    return list_audio_devices(*platform::audio::default_audio_host());
}

std::vector<AudioDevice> discover_devices(AudioHost& host) {
    auto out = list_audio_devices(host);
    auto all = host.devices();
    // The full list is only an addition, so its failure still returns what was found so far.
    if (!all) return out;
    for (const auto& d : *all) {
        // Only names are compared, not directions: if "Mic" is already listed as Input, a "Mic" in
        // the full list is skipped, while an unlisted name is added as Output. The search covers
        // entries added by this loop, so a repeated new name is added once.
        bool known = std::any_of(out.begin(), out.end(), [&](const AudioDevice& a) { return a.name == d.name; });
        if (!known) out.push_back(AudioDevice{d.name, AudioDeviceType::Output});
    }
    return out;
}

std::vector<AudioDevice> discover_devices() {
    return discover_devices(*platform::audio::default_audio_host());
}

// A failed lookup passes on its own error, while a lookup without a device becomes NotFound, so
// callers can tell the two apart.
Result<AudioDevice> default_input_device_name(AudioHost& host) {
    auto d = host.default_capture_device();
    if (!d) return std::move(d).error();
    if (!*d) return Error{ErrorKind::NotFound, "No default input device found"};
    return AudioDevice{(*d)->name, AudioDeviceType::Input};
}

Result<AudioDevice> default_input_device_name() {
    return default_input_device_name(*platform::audio::default_audio_host());
}

}  // namespace ql::audio
