#pragma once
// A finished stretch of speech as the detector hands it out.

#include <vector>

namespace ql::vad {

struct VadSegment {
    std::vector<float> samples;  // mono, 16 kHz
    double start_ms = 0.0;       // on the detector's own time line
    double end_ms = 0.0;
    float confidence = 0.0f;     // 0.9 closed by the model; 0.8 cut by the split or a flush
};

}  // namespace ql::vad
