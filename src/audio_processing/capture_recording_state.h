#pragma once
// What the capture processing chain needs of the recording it feeds. The recording state
// implements it; the chain calls it from the capture threads.

#include <optional>

#include "shared/audio_error_kind.h"
#include "audio/audio_chunk.h"
#include "common/result.h"

namespace ql::audio_processing {

class CaptureRecordingState {
public:
    virtual ~CaptureRecordingState() = default;
    virtual bool is_recording() const = 0;
    virtual bool is_microphone_muted() const = 0;
    // Seconds since the recording started, pauses included; nothing without a start time.
    virtual std::optional<double> get_recording_duration() const = 0;
    // The same with the pauses left out: the position on the recording's audio time line.
    virtual std::optional<double> get_active_recording_duration() const = 0;
    // Hands the chunk to the pipeline input without blocking; the error text says why not
    // ("Audio pipeline not ready" before the pipeline has installed its input).
    virtual Result<void> send_audio_chunk(audio::AudioChunk chunk) = 0;
    virtual void report_error(shared::AudioErrorKind kind) = 0;
};

}  // namespace ql::audio_processing
