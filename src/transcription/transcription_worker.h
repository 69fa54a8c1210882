#pragma once
// The transcription worker of the chunk engines: takes queued speech pieces one at a time,
// recognises each with the live task's provider and reports every outcome as events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_chunk.h"
#include "runtime/channel.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::transcription {

inline constexpr std::size_t MAX_CHUNK_SAMPLES = 240'000;  // 15 s at 16 kHz

// Numbers the worker's lines; never reset, so numbering runs on across recordings.
inline std::atomic<std::uint64_t> CHUNK_SEQUENCE_COUNTER{0};
// Set with the first recognised line; recording control clears it when a recording starts.
inline std::atomic<bool> SPEECH_DETECTED_EMITTED{false};

struct WorkerContext {
    dispatch::AppHandle* app = nullptr;  // emits events, submits translations
    std::shared_ptr<TranscriptionProvider> provider;
    // The pieces queued by the live task; its closing is the end of input.
    runtime::Receiver<audio::AudioChunk> work;
    std::shared_ptr<std::atomic<std::uint64_t>> chunks_completed = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> chunks_queued = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> input_finished = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t worker_id = 0;
};

// The chunk at 16 kHz, cut at quiet points into parts of about 15 s when longer; every part
// keeps the chunk's id and device and carries its own start time.
std::vector<audio::AudioChunk> split_long_chunk(const audio::AudioChunk& chunk);

bool is_provider_ready(TranscriptionProvider& provider);

// The worker's body: returns once the work channel is closed and drained. Blocks.
void transcription_worker(WorkerContext ctx);

}  // namespace ql::transcription
