#pragma once
// A running stream of the audio host. Its data and error callbacks run on the stream's own
// thread, never at the same time as each other.

#include <functional>
#include <span>
#include <string>

#include "common/result.h"
#include "platform/audio/audio_types.h"

namespace ql::platform::audio {

using InputDataCallback = std::function<void(const InputBlock& block)>;
// Fills the whole buffer (interleaved 32-bit floats).
using OutputDataCallback = std::function<void(std::span<float> buffer)>;
// The text names what went wrong; a device that vanished says "device is no longer available".
using StreamErrorCallback = std::function<void(const std::string& error)>;

class AudioStream {
public:
    virtual ~AudioStream() = default;  // ends the stream; no callback runs once it returns
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Blocking round trips to the server. Never call them from the stream's own callbacks.
    virtual Result<void> play() = 0;
    virtual Result<void> pause() = 0;
};

}  // namespace ql::platform::audio
