#pragma once
// The voice model test: the chosen model is saved and made ready, a capture session with
// its own RecordingManager and live transcription starts, the spoken test recording plays
// on the default output, and every transcript update is passed on as
// `audio-test-transcript`. Nothing is saved. At most one test exists, and never beside a
// recording: a recording start ends a running test, and a test is refused while one records.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_keys.h"
#include "common/result.h"
#include "recording/recording_manager.h"
#include "recording/wav_playback.h"
#include "runtime/cancel_flag.h"
#include "transcription/task_handle.h"

namespace ql::dispatch { class AppHandle; class Registry; }

namespace ql::recording {

// The key table's texts (literals, so their data end with a NUL).
inline constexpr const char* NO_AUDIO_TEST = message_keys::NO_AUDIO_TEST.text.data();
inline constexpr const char* RECORDING_BLOCKS_AUDIO_TEST = message_keys::RECORDING_BLOCKS_TEST.text.data();

struct AudioTestArgs {
    std::string model_name{};
    std::optional<std::string> mic_device{};     // device id, "(input)" suffix
    std::optional<std::string> system_device{};  // device id, "(output)" suffix
    std::optional<std::string> remote_asr_model{};
    std::optional<std::string> language{};
};

// The saved model ("remote" means "qwen3-asr-remote") and its provider.
struct AudioTestModel {
    std::string model;
    std::string provider;
};
AudioTestModel audio_test_model_choice(const std::string& model_name);
// Trimmed, ASCII lower case, only a-z, 0-9 and "-"; "default" when nothing is left.
std::string test_audio_language_code(const std::optional<std::string>& language);

// The neighbours a test calls; production takes default_audio_test_services().
struct AudioTestServices {
    std::function<Result<void>(dispatch::AppHandle&, const std::string& provider, const std::string& model)> save_config;
    std::function<Result<void>(dispatch::AppHandle&)> select_engine;
    std::function<bool()> is_remote_streaming_asr;
    std::function<void(const std::string&)> sync_remote_model;
    std::function<std::optional<std::filesystem::path>(const std::string&)> resolve_resource;
    std::function<Result<std::vector<std::uint8_t>>(const std::filesystem::path&)> read_file;
    std::function<transcription::TaskHandle(dispatch::AppHandle&, runtime::Receiver<audio::AudioChunk>)>
        spawn_transcription;
    std::function<void(dispatch::AppHandle&, std::vector<std::string>)> start_level_monitoring;
    std::function<void()> stop_level_monitoring;
    std::function<std::filesystem::path()> recordings_folder;
    ManagerOptions manager;
    std::shared_ptr<platform::audio::AudioHost> playback_host;  // null: the process-wide host
    std::chrono::milliseconds settle{2000};  // before the playback, in cancellable steps
};
AudioTestServices default_audio_test_services();

// What a registered test owns. Dropping it removes the transcript listener.
struct AudioTestState {
    std::unique_ptr<RecordingManager> manager;
    transcription::TaskHandle transcription_task;
    SharedSamples test_audio;
    runtime::CancelFlag cancel;
    std::optional<PlaybackHandle> playback;
    std::function<void()> unlisten;
    std::uint32_t sample_rate = PLAYBACK_RATE;
    std::function<void()> stop_level_monitoring;
    std::shared_ptr<platform::audio::AudioHost> playback_host;

    AudioTestState() = default;
    // The moved-from state must not remove the listener the new one now owns.
    AudioTestState(AudioTestState&& o) noexcept;
    AudioTestState& operator=(AudioTestState&& o) noexcept;
    ~AudioTestState();
};

struct AudioTestSlot {
    std::mutex lock;
    std::optional<AudioTestState> state;
};
extern AudioTestSlot AUDIO_TEST_STATE;

// The cancel flag of the most recently begun start; never emptied.
struct AudioTestStartingSlot {
    std::mutex lock;
    std::optional<runtime::CancelFlag> cancel;
};
extern AudioTestStartingSlot AUDIO_TEST_STARTING;

// Decoded test audio at 48 kHz by resolved path; entries are never removed.
struct TestAudioCache {
    std::mutex lock;
    std::map<std::string, SharedSamples> samples;
};
extern TestAudioCache TEST_AUDIO_CACHE;

// The test audio's duration in seconds; also when the start was cancelled on the way.
Result<float> start_audio_test(dispatch::AppHandle& app, const AudioTestArgs& args,
                               const AudioTestServices& services = default_audio_test_services());
void stop_audio_test();
Result<float> replay_audio_test(dispatch::AppHandle& app);
// The path of a usable copy of "example_audio.wav".
Result<std::string> prepare_auto_test_audio();
// A recording start calls this first: a test that runs or starts is ended.
void end_audio_test_for_recording();

// Re-emits one `transcript-update` payload as `audio-test-transcript`; unreadable ones are dropped.
void emit_audio_test_transcript(dispatch::AppHandle& app, const std::string& payload);

void register_audio_test_commands(dispatch::Registry& r);

}  // namespace ql::recording
