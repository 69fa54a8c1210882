#pragma once
// The page commands of quick transcription and the recognition benchmark.

namespace ql::dispatch {
class Registry;
}

namespace ql::retranscription {

void register_quick_transcribe_commands(dispatch::Registry& registry);

}  // namespace ql::retranscription
