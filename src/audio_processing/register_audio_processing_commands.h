#pragma once
// Binds the level monitor's commands and the processing flags' commands.

namespace ql::dispatch {
class Registry;
}

namespace ql::audio_processing {

void register_audio_processing_commands(dispatch::Registry& registry);

}  // namespace ql::audio_processing
