/*
 * Names a stream's side; any value but Microphone reads "System".
 */
#include "audio/device_type.h"

namespace ql::audio {

const char* to_string(DeviceType type) {
    return type == DeviceType::Microphone ? "Microphone" : "System";
}

}  // namespace ql::audio
