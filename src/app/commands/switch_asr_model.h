#pragma once
// `switch_asr_model`: after the page has stored another recognition choice, a running
// recording swaps its live transcription onto the new engine in place (streaming engines
// only); without a recording only the remote model is brought up to date.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_chunk.h"
#include "common/message_keys.h"
#include "common/result.h"
#include "runtime/channel.h"
#include "transcription/task_handle.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch { class AppHandle; class Registry; }

namespace ql::app {

// The key table's texts (literals, so their data end with a NUL).
inline constexpr const char* SWITCH_GATE_MESSAGE = message_keys::SWITCH_STREAMING_ONLY.text.data();
inline constexpr const char* NO_SWITCHABLE_CHANNEL = message_keys::NO_SWITCHABLE_CHANNEL.text.data();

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
