#pragma once
// What the pipeline needs of the recording it serves. The recording state implements it:
// capture sends through the sender installed here, and the lag check reads the duration.

#include <optional>

#include "audio/audio_chunk.h"
#include "runtime/channel.h"

namespace ql::audio_pipeline {

class PipelineRecordingState {
public:
    virtual ~PipelineRecordingState() = default;
    // Replaces the sender capture uses (the old one is dropped).
    virtual void set_audio_sender(runtime::Sender<audio::AudioChunk> sender) = 0;
    // Seconds recorded so far, pauses included; nothing when no recording runs.
    virtual std::optional<double> get_recording_duration() const = 0;
};

}  // namespace ql::audio_pipeline
