#pragma once
// The live transcription task: one per recording (or voice-model test). It takes the
// recording's audio chunks until their channel closes and runs one of three paths: the
// local streaming loop, the remote streaming session, or chunk mode, where the task cuts
// chunks into pieces of about 15 s and queues them for exactly one transcription worker.
// A guard task around it reports a failure of the task once; recording goes on.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_chunk.h"
#include "runtime/channel.h"
#include "transcription/task_handle.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

// The page's text when recognition cannot start: the engine cannot be built, or the local
// streaming engine cannot open its stream.
inline constexpr const char* BUILD_FAILED_USER_MESSAGE =
    "Recording failed: Unable to initialize speech recognition. Please check your model settings.";

// Zeroed when a fresh start enters remote streaming; otherwise only aligned on a respawn.
inline std::atomic<std::uint64_t> REMOTE_STREAMING_SEQUENCE_COUNTER{0};

// The task's body. No provider: it is built with create_live_provider. A fresh start
// resets the translation state and the flow counters first. Blocks until the input has
// closed and the path has finished. `app` must outlive the task.
void start_transcription(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                         std::shared_ptr<TranscriptionProvider> provider, bool fresh_start);

// Runs start_transcription as a task of its own and waits for it; a failure of that task
// is logged and sent once as `transcription-error`. Blocks like start_transcription.
void transcription_task_guard(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                              std::shared_ptr<TranscriptionProvider> provider, bool fresh_start);

// A new recording or the voice-model test: the guarded task, engine built inside, fresh.
TaskHandle spawn_transcription_task(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input);

// A model switch during a recording: aligns the streaming sequence counters, then starts the
// guarded task with the already built provider; counters and translation state are kept.
TaskHandle respawn_transcription_task(dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                                      std::shared_ptr<TranscriptionProvider> provider);

// Raises each of the X-ASR, remote streaming and flow sequence counters to the largest of
// them; safe while a loop still takes numbers from them.
void align_streaming_sequence_counters();

}  // namespace ql::transcription
