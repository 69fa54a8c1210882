#pragma once
// A probability source that plays back a script, one value per frame, and records the
// frames it was given. Past the end of the script every frame is silence (0.0). The calls
// numbered in `failing_calls` (from 0) fail without using up a script value, as a failed
// model run leaves the model's state alone.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "vad/speech_probability_source.h"

namespace ql::vad::testing {

struct ScriptLog {
    std::vector<std::vector<float>> frames;  // every frame handed to the source, in order
    std::size_t calls = 0;
    bool keep_frames = true;  // off for long runs
};

class ScriptedProbabilities final : public SpeechProbabilitySource {
public:
    ScriptedProbabilities(std::vector<float> script, std::shared_ptr<ScriptLog> log,
                          std::vector<std::size_t> failing_calls = {})
        : script_(std::move(script)), log_(std::move(log)), failing_calls_(std::move(failing_calls)) {}

    Result<float> probability(std::span<const float> frame) override {
        const std::size_t call = log_->calls++;
        if (std::find(failing_calls_.begin(), failing_calls_.end(), call) != failing_calls_.end())
            return Error{ErrorKind::Internal, "model run failed"};
        if (log_->keep_frames) log_->frames.emplace_back(frame.begin(), frame.end());
        const std::size_t i = next_++;
        return i < script_.size() ? script_[i] : 0.0f;
    }

private:
    std::vector<float> script_;
    std::shared_ptr<ScriptLog> log_;
    std::vector<std::size_t> failing_calls_;
    std::size_t next_ = 0;
};

// `count` copies of p appended to a script.
inline void repeat(std::vector<float>& script, std::size_t count, float p) {
    script.insert(script.end(), count, p);
}

}  // namespace ql::vad::testing
