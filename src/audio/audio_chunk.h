#pragma once
// A block of mono audio passed by value through the in-process channels of a recording.

#include <cstdint>
#include <limits>
#include <vector>

#include "audio/device_type.h"

namespace ql::audio {

struct AudioChunk {
    std::vector<float> data;  // mono 32-bit float samples
    // Seconds. From capture: real time since the recording started (pauses included). From the
    // pipeline in VAD mode: the segment's start on the detector's own time line.
    double timestamp = 0.0;
    std::uint64_t chunk_id = 0;       // running number per producer
    std::uint32_t sample_rate = 48000;
    DeviceType device_type = DeviceType::Microphone;
    // Seconds. Set by the pipeline on the windows it hands to a streaming recogniser: where the
    // window's first sample lies in the saved recording (paused time never reaches it).
    double position = 0.0;
    // From capture only: seconds of the recording with its pauses left out when the block was
    // handed over, which places it on the mixed time line; negative when unknown.
    double handed_over_at = -1.0;
};

// The eleven largest ids mark flush signals on the pipeline's input; capture never reaches them.
inline constexpr std::uint64_t FLUSH_SIGNAL_FIRST_ID = std::numeric_limits<std::uint64_t>::max() - 10;

inline bool is_flush_signal(const AudioChunk& chunk) { return chunk.chunk_id >= FLUSH_SIGNAL_FIRST_ID; }
// Its number, 0 to 10.
inline std::uint64_t flush_signal_number(const AudioChunk& chunk) {
    return std::numeric_limits<std::uint64_t>::max() - chunk.chunk_id;
}
inline AudioChunk make_flush_signal(std::uint64_t number) {
    return AudioChunk{{}, 0.0, std::numeric_limits<std::uint64_t>::max() - number, 16000, DeviceType::Microphone};
}

}  // namespace ql::audio
