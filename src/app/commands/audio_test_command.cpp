/*
 * Binds the page command that starts a voice model test: it packs the arguments into one struct,
 * hands that to the recording layer and gives its result back unchanged.
 */
#include "app/commands/audio_test_command.h"

#include "dispatch/registry.h"
#include "recording/audio_test.h"

namespace ql::app {

void register_start_audio_test_command(dispatch::Registry& r) {
    // The start loads models, opens devices and waits for the playback: seconds of blocking.
    r.bind("start_audio_test",
           [](std::string model, std::optional<std::string> mic, std::optional<std::string> system,
              std::optional<std::string> remote, std::optional<std::string> language, dispatch::AppHandle& app) {
               // The handler owns its arguments by value, so the strings are moved, not copied. An
               // empty optional is passed on as empty; no default is filled in here.
               return recording::start_audio_test(app, recording::AudioTestArgs{
                                                           .model_name = std::move(model),
                                                           .mic_device = std::move(mic),
                                                           .system_device = std::move(system),
                                                           .remote_asr_model = std::move(remote),
                                                           .language = std::move(language),
                                                       });
           },
           dispatch::RunOn::Blocking);
}

}  // namespace ql::app
