#pragma once

#include "dispatch/registry.h"

namespace ql::audio_files {

// Binds the import commands and the merge of recordings.
void register_audio_files_commands(dispatch::Registry& registry);

}  // namespace ql::audio_files
