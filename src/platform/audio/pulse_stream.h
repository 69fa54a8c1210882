#pragma once
// Capture and playback streams on a connection of their own.

#include <memory>
#include <string>

#include "platform/audio/audio_stream.h"
#include "platform/audio/audio_types.h"

namespace ql::platform::audio {

// source_id: the server name of the source to record (a loopback source for render devices).
Result<std::unique_ptr<AudioStream>> open_pulse_input_stream(const std::string& source_id,
                                                             const StreamConfig& config,
                                                             InputDataCallback on_data,
                                                             StreamErrorCallback on_error);
Result<std::unique_ptr<AudioStream>> open_pulse_output_stream(const std::string& sink_id,
                                                              const StreamConfig& config,
                                                              OutputDataCallback on_data,
                                                              StreamErrorCallback on_error);

}  // namespace ql::platform::audio
