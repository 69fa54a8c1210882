#pragma once

#include "dispatch/registry.h"

namespace ql::audio {

// Binds the device, permission and output-device commands, and installs the default-device
// services the application core asks for.
void register_audio_commands(dispatch::Registry& registry);

}  // namespace ql::audio
