#include "retranscription/quick_transcribe_commands.h"

#include "dispatch/registry.h"
#include "retranscription/asr_benchmark.h"
#include "retranscription/quick_transcribe.h"

namespace ql::retranscription {

void register_quick_transcribe_commands(dispatch::Registry& r) {
    using Opt = std::optional<std::string>;
    // Both bodies wait for their decoding, model loads and recognition: on the blocking pool,
    // so a long run cannot hold a task-pool worker.
    using dispatch::RunOn;
    r.bind("quick_transcribe", [](std::string audio_path, Opt language, Opt model, dispatch::AppHandle&) {
        return quick_transcribe(audio_path, language, model);
    }, RunOn::Blocking);
    r.bind("benchmark_asr", [](Opt model, Opt provider, dispatch::AppHandle&) -> Result<nlohmann::ordered_json> {
        auto stats = benchmark_asr(model, provider);
        if (!stats) return std::move(stats).error();
        return to_json(*stats);
    }, RunOn::Blocking);
}

}  // namespace ql::retranscription
