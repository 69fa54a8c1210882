#pragma once
// Binds the speech model commands and installs this subsystem's services for the core.

namespace ql::dispatch { class Registry; }

namespace ql::transcription {

void register_transcription_commands(dispatch::Registry& r);

}  // namespace ql::transcription
