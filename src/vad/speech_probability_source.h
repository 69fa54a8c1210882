#pragma once
// Where a Silero session gets each frame's speech probability: the model in production, a
// script in tests, so the speech state machine can be driven frame by frame.

#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"

namespace ql::vad {

class SpeechProbabilitySource {
public:
    virtual ~SpeechProbabilitySource() = default;
    // The probability that this frame holds speech. A failure leaves the source's own state
    // (the model's recurrent state) as it was, so the frame can be run again.
    virtual Result<float> probability(std::span<const float> frame) = 0;
};

// Measured (bench vad_silero_rtf): a 480-sample frame is too little work for a thread pool;
// one thread runs the detector several times faster than four.
inline constexpr int SILERO_INTRA_OP_THREADS = 1;

// The embedded Silero model on the process's ONNX Runtime environment (highest graph
// optimisation). Errors carry the runtime's message.
Result<std::unique_ptr<SpeechProbabilitySource>> create_silero_model(std::uint32_t sample_rate,
                                                                     int intra_op_threads = SILERO_INTRA_OP_THREADS);

}  // namespace ql::vad
