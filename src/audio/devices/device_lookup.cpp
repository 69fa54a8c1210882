/*
 * Turns a requested name and direction into a host device plus a stream configuration. The
 * direction suffix is stripped first, the host's devices are ordered by how well they match, and
 * the candidates are then asked for a configuration; when no name matches, the host's default
 * device is tried. Output and input differ on purpose in the steps: output prefers a listed range
 * and moves on to the next candidate on failure, input prefers the default configuration and lets
 * the first candidate decide.
 */
#include "audio/devices/device_lookup.h"

#include "common/log.h"

namespace ql::audio {

namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::devices::platform::windows";

using platform::audio::AudioHost;
using platform::audio::ConfigRange;
using platform::audio::Direction;
using platform::audio::HostDevice;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

// The suffix must not be empty: an empty one matches at every length and removes nothing, so the
// loop would not end. With " (input)", "Mic (input) (input)" becomes "Mic".
std::string strip_all(std::string name, const std::string& suffix) {
    while (name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Exact name first: containment alone could pick "Speakers (USB Mic)" for "Mic".
std::vector<const HostDevice*> matching_order(const std::vector<HostDevice>& devices,
                                              const std::string& base) {
    // The pointers lead into the caller's vector, which must stay alive and unchanged while the
    // result is used.
    std::vector<const HostDevice*> out;
    for (const auto& d : devices)
        if (d.name == base) out.push_back(&d);
    // Leaving out equal names keeps a device from being listed twice. An empty base is contained
    // in every name, so it makes all devices candidates.
    for (const auto& d : devices)
        if (d.name != base && d.name.find(base) != std::string::npos) out.push_back(&d);
    return out;
}

// Unlike the named lookups, this takes the first range as it comes, without preferring F32. The
// error text is empty because both callers drop it and report the wanted name instead.
Result<FoundDevice> from_default(AudioHost& host, const HostDevice& device, Direction direction) {
    auto config = host.default_config(device, direction);
    if (config) return FoundDevice{device, *config};
    auto ranges = host.supported_configs(device, direction);
    if (ranges && !ranges->empty()) return FoundDevice{device, ranges->front().with_max_sample_rate()};
    return Error{ErrorKind::NotFound, ""};
}

// Only a failed enumeration of render devices returns the host's own error. A candidate without
// any usable configuration is passed over, so a weaker name match can still win before the default
// device is tried.
Result<FoundDevice> find_output(AudioHost& host, const AudioDevice& wanted, const std::string& base) {
    auto devices = platform::audio::render_devices(host);
    if (!devices) return std::move(devices).error();
    for (const HostDevice* d : matching_order(*devices, base)) {
        log_info(LOG_TARGET, "Checking output device: {}", d->name);
        auto ranges = host.supported_configs(*d, Direction::Output);
        if (!ranges) {
            log_warn(LOG_TARGET, "Could not enumerate supported configurations for device: {}", d->name);
        } else if (ranges->empty()) {
            log_warn(LOG_TARGET, "No supported output configurations found for device: {}", d->name);
        } else {
            // The list is not empty here, so a range is always chosen and can be dereferenced
            // without a test.
            auto chosen = choose_config_range(*ranges);
            StreamConfig config = chosen->with_max_sample_rate();
            if (chosen->format == SampleFormat::F32 && chosen->channels == 2)
                log_info(LOG_TARGET, "Using stereo F32 output config: {}", describe_config(config));
            return FoundDevice{*d, config};
        }
        // Reached only when the ranges could not be read or were empty; a device may still report
        // a default configuration then.
        auto config = host.default_config(*d, Direction::Output);
        if (config) return FoundDevice{*d, *config};
    }
    log_info(LOG_TARGET, "No matching output device found, trying default output device");
    auto def = host.default_render_device();
    // The first test asks whether the lookup succeeded, the second whether there is a default
    // device at all.
    if (def && *def) {
        log_info(LOG_TARGET, "Using default output device: {}", (*def)->name);
        if (auto found = from_default(host, **def, Direction::Output)) return found;
    }
    return Error{ErrorKind::NotFound,
                 fmt::format("Device not found or no compatible configuration available: {}", wanted.name)};
}

// Asks for the default configuration first, so the F32 preference of choose_config_range matters
// only when that request fails.
Result<FoundDevice> find_input(AudioHost& host, const AudioDevice& wanted, const std::string& base) {
    auto devices = platform::audio::capture_devices(host);
    if (!devices) return std::move(devices).error();
    for (const HostDevice* d : matching_order(*devices, base)) {
        log_info(LOG_TARGET, "Checking input device: {}", d->name);
        auto config = host.default_config(*d, Direction::Input);
        if (config) return FoundDevice{*d, *config};
        log_warn(LOG_TARGET, "Failed to get default input config: {}. Trying supported configs...",
                 config.error().message);
        auto ranges = host.supported_configs(*d, Direction::Input);
        if (!ranges) {
            log_warn(LOG_TARGET, "Could not enumerate supported configurations for device: {}", d->name);
        } else if (ranges->empty()) {
            log_warn(LOG_TARGET, "No supported input configurations found for device: {}", d->name);
        } else {
            auto chosen = choose_config_range(*ranges);
            StreamConfig chosen_config = chosen->with_max_sample_rate();
            if (chosen->format != SampleFormat::F32)
                log_info(LOG_TARGET, "Using fallback input config: {}", describe_config(chosen_config));
            return FoundDevice{*d, chosen_config};
        }
        // Ends the search at the first candidate: neither later name matches nor the default
        // microphone are tried, so a recording does not silently move to another input. With an
        // exact match present, that one is the candidate that decides.
        return Error{ErrorKind::NotFound,
                     fmt::format("No compatible input configuration found for device: {}", d->name)};
    }
    log_info(LOG_TARGET, "No matching input device found, trying default input device");
    auto def = host.default_capture_device();
    if (def && *def) {
        if (auto found = from_default(host, **def, Direction::Input)) return found;
    }
    return Error{ErrorKind::NotFound,
                 fmt::format("Device not found or no compatible configuration available: {}", wanted.name)};
}

}  // namespace

// Only one kind of suffix is removed, the one at the very end: "Mic (output) (input)" becomes "Mic
// (output)". The leading space is part of the match, so "Mic(input)" stays whole.
std::string base_device_name(const std::string& name) {
    if (ends_with(name, " (input)")) return strip_all(name, " (input)");
    if (ends_with(name, " (output)")) return strip_all(name, " (output)");
    return name;
}

// Format outranks channel count: given a stereo range of another format followed by a mono F32
// range, the mono F32 range is chosen. Within each pass the host's order decides.
std::optional<ConfigRange> choose_config_range(const std::vector<ConfigRange>& ranges) {
    for (const auto& r : ranges)
        if (r.format == SampleFormat::F32 && r.channels == 2) return r;
    for (const auto& r : ranges)
        if (r.format == SampleFormat::F32) return r;
    if (ranges.empty()) return std::nullopt;
    return ranges.front();
}

Result<FoundDevice> find_windows_device(AudioHost& host, const AudioDevice& device) {
    const std::string base = base_device_name(device.name);
    log_info(LOG_TARGET, "Looking for Windows device with base name: {}", base);
    if (device.device_type == AudioDeviceType::Output) return find_output(host, device, base);
    return find_input(host, device, base);
}

Result<FoundDevice> find_windows_device(const AudioDevice& device) {
    return find_windows_device(*platform::audio::default_audio_host(), device);
}

// A configuration without a buffer range prints "Unknown" in its place. Doubled braces in the
// format strings come out as single ones.
std::string describe_config(const StreamConfig& config) {
    std::string buffer = config.buffer_size
                             ? fmt::format("Range {{ min: {}, max: {} }}", config.buffer_size->min_frames,
                                           config.buffer_size->max_frames)
                             : std::string("Unknown");
    return fmt::format("StreamConfig {{ channels: {}, sample_rate: {}, buffer_size: {}, sample_format: {} }}",
                       config.channels, config.sample_rate, buffer,
                       platform::audio::sample_format_name(config.format));
}

}  // namespace ql::audio
