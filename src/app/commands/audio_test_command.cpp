#include "app/commands/audio_test_command.h"

#include <mutex>

#include "app/dispatch/registry.h"
#include "recording/audio_test.h"
#include "runtime/job_registry.h"
#include "runtime/tasks.h"

namespace ql::app {
namespace {

// A test runs on (capture, recogniser, playback) after its start has answered, until a page
// stops it. The exit stops it like a cancelled job: once one test was started, the job
// registry holds an entry whose cancel stops the test and which leaves when that stop ends.
void own_voice_tests() {
    static std::mutex m;
    static bool owned = false;
    std::lock_guard lock(m);
    if (owned || runtime::jobs().closing()) return;
    owned = true;
    auto guard = std::make_shared<runtime::JobGuard>();
    *guard = runtime::jobs().enter("voice test", [guard] {
        runtime::spawn_blocking([guard] {
            recording::stop_audio_test();
            guard->release();
        });
    });
}

}  // namespace

void register_start_audio_test_command(dispatch::Registry& r) {
    // The start loads models, opens devices and waits for the playback: seconds of blocking.
    r.bind("start_audio_test",
           [](std::string model, std::optional<std::string> mic, std::optional<std::string> system,
              std::optional<std::string> remote, std::optional<std::string> language, dispatch::AppHandle& app) {
               own_voice_tests();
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
