#include "dispatch/registry.h"
#include "persistence/checkpoint_recovery.h"

namespace ql::persistence {

void register_persistence_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // Listings, deletions and the ffmpeg join (and, on the first ffmpeg read, a search that
    // may download): all on the blocking pool.
    r.bind("has_audio_checkpoints", [](const std::string& folder) { return has_audio_checkpoints(folder); },
           RunOn::Blocking);
    r.bind("cleanup_checkpoints", [](const std::string& folder) { return cleanup_checkpoints(folder); },
           RunOn::Blocking);
    r.bind(
        "recover_audio_from_checkpoints",
        [](const std::string& folder, std::uint32_t sample_rate) { return recover_audio_from_folder(folder, sample_rate); },
        RunOn::Blocking);
}

}  // namespace ql::persistence
