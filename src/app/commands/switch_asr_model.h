#pragma once
// `switch_asr_model`: after the page has stored another recognition choice, a running
// recording swaps its live transcription onto the new engine in place (streaming engines
// only); without a recording only the remote model is brought up to date.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_chunk.h"
#include "common/result.h"
#include "runtime/channel.h"
#include "transcription/task_handle.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch { class AppHandle; class Registry; }

namespace ql::app {

inline constexpr const char* SWITCH_GATE_MESSAGE =
    "录音中仅支持切换流式模型（R-ARO / 远程流式）；该模型将在下次录音生效";
inline constexpr const char* NO_SWITCHABLE_CHANNEL = "当前录音没有可切换的转写通道";

struct StoredChoice {
    std::string provider;
    std::string model;
};

// The neighbours the switch calls; production takes default_switch_services().
struct SwitchServices {
    std::function<void(const std::string&)> sync_remote_model;
    std::function<Result<StoredChoice>(dispatch::AppHandle&)> read_config;
    std::function<bool()> is_remote_streaming_asr;
    std::function<Result<void>(dispatch::AppHandle&)> select_engine;
    std::function<Result<std::shared_ptr<transcription::TranscriptionProvider>>(dispatch::AppHandle&)> create_provider;
    std::function<transcription::TaskHandle(dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk>,
                                            std::shared_ptr<transcription::TranscriptionProvider>)>
        respawn;
};
SwitchServices default_switch_services();

// Null on success, else the error text. Switches run one at a time.
Result<void> switch_asr_model(dispatch::AppHandle& app, const std::optional<std::string>& remote_asr_model,
                              const SwitchServices& services = default_switch_services());

void register_switch_asr_model_command(dispatch::Registry& r);

}  // namespace ql::app
