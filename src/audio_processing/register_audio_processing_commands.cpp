/*
 * Binds five command names to the functions that serve them, filling the given registry and
 * keeping no state. The string is the key, independent of the C++ name, so renaming a function
 * need not rename its command.
 */
#include "audio_processing/register_audio_processing_commands.h"

#include "audio_processing/audio_processing_flags.h"
#include "audio_processing/level_monitor_commands.h"
#include "dispatch/registry.h"

namespace ql::audio_processing {

void register_audio_processing_commands(dispatch::Registry& registry) {
    registry.bind("start_audio_level_monitoring", &start_audio_level_monitoring);
    registry.bind("stop_audio_level_monitoring", &stop_audio_level_monitoring);
    registry.bind("is_audio_level_monitoring", &is_audio_level_monitoring);
    registry.bind("get_audio_processing_flags", &get_audio_processing_flags);
    registry.bind("set_audio_processing_flags", &set_audio_processing_flags);
}

}  // namespace ql::audio_processing
