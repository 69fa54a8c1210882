/*
 * Settles the microphone and the output device for a recording by one of two routes. Stored
 * preferences pass through choose_source once per source, which tries the preference, then the
 * default lookup, and ends with null if both fail. Ids named by the caller are parsed strictly,
 * and the first that fails ends the call with an error. Both routes set the follow flags from
 * whether an argument was given, not from the device that was found.
 */
#include "recording/device_choice.h"

#include "audio/devices/device_discovery.h"
#include "audio/devices/device_id.h"
#include "common/log.h"
#include "platform/audio/audio_host.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

using audio::AudioDevice;
using audio::AudioDeviceType;
using Shared = std::shared_ptr<const AudioDevice>;

// Moves the device into a shared read-only object, which leaves a null pointer free to mean that
// there is no device.
Shared shared(AudioDevice device) { return std::make_shared<const AudioDevice>(std::move(device)); }

// The log texts of one source; the two sources differ only in these.
struct SourceTexts {
    const char* no_preference;
    const char* attempting;
    const char* using_preferred;
    // Takes two arguments, the stored preference and then the parse error; the other texts take
    // one or none.
    const char* not_available;
    const char* falling_back;
    const char* using_default;
    // Used in place of no_default once a preference has failed, so the log tells two failures from
    // one.
    const char* neither;
    const char* no_default;
    const char* continue_without;
};

// Filled by position, and the fields all have the same type, so a swapped pair still compiles and
// only shows up in the log.
constexpr SourceTexts MIC_TEXTS{
    "🎤 No microphone preference set, using system default",
    "🎤 Attempting to use preferred microphone: '{}'",
    "✅ Using preferred microphone: '{}'",
    "⚠️ Preferred microphone '{}' not available: {}",
    "   Falling back to system default microphone...",
    "✅ Using default microphone: '{}'",
    "⚠️ No microphone available (preferred and default both failed): {}",
    "⚠️ No default microphone available: {}",
    "   Recording will continue with system audio only",
};

constexpr SourceTexts SYSTEM_TEXTS{
    "🔊 No system audio preference set, using system default",
    "🔊 Attempting to use preferred system audio: '{}'",
    "✅ Using preferred system audio: '{}'",
    "⚠️ Preferred system audio '{}' not available: {}",
    "   Falling back to system default...",
    "✅ Using default system audio: '{}'",
    "⚠️ No system audio available (preferred and default both failed): {}",
    "⚠️ No default system audio available: {}",
    "   Recording will continue with microphone only",
};

// The texts above are chosen at run time, so they are filled here and logged whole.
template <class... A>
std::string fill(const char* format, const A&... args) {
    // The format string is known only at run time, so the compiler can't check it: a text with
    // more placeholders than arguments makes fmt throw here.
    return fmt::vformat(format, fmt::make_format_args(args...));
}

// For a preference that doesn't parse and a default named Y, the log gets attempting,
// not_available, falling_back and using_default, and Y is returned.
Shared choose_source(const std::optional<std::string>& preferred, const SourceTexts& t,
                     const std::function<Result<AudioDevice>()>& default_device) {
    const char* failed_default = t.no_default;
    // Only an absent preference skips the parser; a present but empty string is parsed like any
    // other text.
    if (!preferred) {
        log_info(LOG_TARGET, "{}", t.no_preference);
    } else {
        log_info(LOG_TARGET, "{}", fill(t.attempting, *preferred));
        auto parsed = audio::parse_device_suffix(*preferred);
        if (parsed) {
            log_info(LOG_TARGET, "{}", fill(t.using_preferred, parsed->name));
            // The default lookup isn't called on this path.
            return shared(std::move(*parsed));
        }
        log_warn(LOG_TARGET, "{}", fill(t.not_available, *preferred, parsed.error().message));
        log_warn(LOG_TARGET, "{}", t.falling_back);
        failed_default = t.neither;
    }
    // Calling an empty std::function would throw, so a missing lookup becomes a NotFound error and
    // takes the same logged path as a lookup that failed.
    auto found = default_device ? default_device() : Result<AudioDevice>(Error{ErrorKind::NotFound, "no lookup"});
    if (found) {
        log_info(LOG_TARGET, "{}", fill(t.using_default, found->name));
        return shared(std::move(*found));
    }
    log_warn(LOG_TARGET, "{}", fill(failed_default, found.error().message));
    log_warn(LOG_TARGET, "{}", t.continue_without);
    // Null is a result here, not an error, so the other source can still be chosen.
    return nullptr;
}

}  // namespace

// The lambdas capture nothing and ask when called, so the default is the one in force when the
// choice is made.
DefaultDevices system_default_devices() {
    return DefaultDevices{
        .microphone = [] { return audio::default_input_device_name(); },
        .output = [] { return get_default_output_device(); },
    };
}

DeviceChoice choose_preferred_devices(const std::optional<std::string>& preferred_mic,
                                      const std::optional<std::string>& preferred_system,
                                      const DefaultDevices& defaults) {
    DeviceChoice choice;
    choice.microphone = choose_source(preferred_mic, MIC_TEXTS, defaults.microphone);
    choice.system = choose_source(preferred_system, SYSTEM_TEXTS, defaults.output);
    // Without a preference and without a default device, microphone is null while follow_mic is
    // still true.
    choice.follow_mic = !preferred_mic.has_value();
    choice.follow_system = !preferred_system.has_value();
    return choice;
}

// No default is looked up here: with only a system id given, microphone stays null with follow_mic
// true, and system is set with follow_system false.
Result<DeviceChoice> choose_named_devices(const std::optional<std::string>& microphone_id,
                                          const std::optional<std::string>& system_id) {
    DeviceChoice choice;
    if (microphone_id) {
        // The microphone is parsed first, so when both ids are bad only its error is reported.
        auto parsed = audio::parse_device_id(*microphone_id, AudioDeviceType::Input);
        if (!parsed)
            return Error{ErrorKind::InvalidInput,
                         fmt::format("Invalid microphone device '{}': {}", *microphone_id, parsed.error().message)};
        choice.microphone = shared(std::move(*parsed));
    }
    if (system_id) {
        auto parsed = audio::parse_device_id(*system_id, AudioDeviceType::Output);
        if (!parsed)
            return Error{ErrorKind::InvalidInput,
                         fmt::format("Invalid system device '{}': {}", *system_id, parsed.error().message)};
        choice.system = shared(std::move(*parsed));
    }
    choice.follow_mic = !microphone_id.has_value();
    choice.follow_system = !system_id.has_value();
    return choice;
}

Result<AudioDevice> get_default_output_device(platform::audio::AudioHost& host) {
    // An error, no device and an empty name are treated alike at the first attempt: each leads to
    // the second one.
    if (auto first = host.default_render_device(); first && *first && !(*first)->name.empty())
        return AudioDevice{(*first)->name, AudioDeviceType::Output};
    // The second answer is final, and its three ways to fail are told apart for the caller.
    auto second = host.default_render_device();
    if (!second) return std::move(second).error();
    if (!*second) return Error{ErrorKind::NotFound, "No default output device found"};
    if ((*second)->name.empty()) return Error{ErrorKind::Io, "the default output device has no readable name"};
    return AudioDevice{(*second)->name, AudioDeviceType::Output};
}

Result<AudioDevice> get_default_output_device() {
    // Supplies the platform's default host; a caller with a host of its own uses the overload
    // above.
    return get_default_output_device(*platform::audio::default_audio_host());
}

}  // namespace ql::recording
