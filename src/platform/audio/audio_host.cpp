/*
 * Picks the capture or render devices out of a host's full list, and creates the shared
 * process-wide host on first use.
 */
#include "platform/audio/audio_host.h"

#include <mutex>

#include "platform/audio/pulse_audio_host.h"

namespace ql::platform::audio {

namespace {
std::mutex g_host_mutex;
std::shared_ptr<AudioHost> g_host;

// The member pointer selects the flag to test; no match gives an empty list, not an error.
Result<std::vector<HostDevice>> filter_devices(AudioHost& host, bool HostDevice::*flag) {
    auto all = host.devices();
    if (!all) return std::move(all).error();
    std::vector<HostDevice> out;
    for (auto& d : *all)
        if (d.*flag) out.push_back(std::move(d));
    return out;
}
}  // namespace

Result<std::vector<HostDevice>> capture_devices(AudioHost& host) {
    return filter_devices(host, &HostDevice::capture);
}

Result<std::vector<HostDevice>> render_devices(AudioHost& host) {
    return filter_devices(host, &HostDevice::render);
}

std::shared_ptr<AudioHost> default_audio_host() {
    // Without the lock, two first callers could each create a host.
    std::lock_guard lock(g_host_mutex);
    if (!g_host) g_host = std::make_shared<PulseAudioHost>();
    return g_host;
}

}  // namespace ql::platform::audio
