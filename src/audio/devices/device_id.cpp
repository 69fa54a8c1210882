/*
 * Splits a device id into a name and a direction, read from a closing "(input)" or "(output)". The
 * lenient parser rejects a blank id itself, so when the strict parser then fails, the cause can
 * only be a missing suffix and the caller's direction applies.
 */
#include "audio/devices/device_id.h"

#include "audio/devices/name_text.h"

namespace ql::audio {

namespace {
constexpr std::string_view INPUT_SUFFIX = "(input)";
constexpr std::string_view OUTPUT_SUFFIX = "(output)";
constexpr const char* EMPTY_NAME = "Device name cannot be empty";
constexpr const char* NO_SUFFIX = "Device type (input/output) not specified in the name";
}  // namespace

Result<AudioDevice> parse_device_suffix(std::string_view id) {
    if (trim_white_space(id).empty()) return Error{ErrorKind::InvalidInput, EMPTY_NAME};
    std::string_view suffix;
    AudioDeviceType type;
    if (ends_with_ascii_case_insensitive(id, INPUT_SUFFIX)) {
        suffix = INPUT_SUFFIX;
        type = AudioDeviceType::Input;
    } else if (ends_with_ascii_case_insensitive(id, OUTPUT_SUFFIX)) {
        suffix = OUTPUT_SUFFIX;
        type = AudioDeviceType::Output;
    } else {
        return Error{ErrorKind::InvalidInput, NO_SUFFIX};
    }
    // Direct repeats all go, but a space between them ends the loop: "Mic (input)(input)" gives
    // "Mic", while "Mic (input) (input)" gives "Mic (input)".
    std::string_view rest = id;
    while (ends_with_ascii_case_insensitive(rest, suffix)) rest.remove_suffix(suffix.size());
    return AudioDevice{trim_white_space(rest), type};
}

Result<AudioDevice> parse_device_id(std::string_view id, AudioDeviceType fallback) {
    std::string trimmed = trim_white_space(id);
    if (trimmed.empty()) return Error{ErrorKind::InvalidInput, EMPTY_NAME};
    auto parsed = parse_device_suffix(id);
    if (parsed) return parsed;
    return AudioDevice{std::move(trimmed), fallback};
}

}  // namespace ql::audio
