#pragma once
// A probability source that plays back a script, one value per frame, and records the
// frames it was given. Past the end of the script every frame is silence (0.0).

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "vad/speech_probability_source.h"

namespace ql::vad::testing {

struct ScriptLog {
    std::vector<std::vector<float>> frames;  // every frame handed to the source, in order
    std::size_t calls = 0;
};

class ScriptedProbabilities final : public SpeechProbabilitySource {
public:
    ScriptedProbabilities(std::vector<float> script, std::shared_ptr<ScriptLog> log,
                          std::optional<std::size_t> fail_on_call = std::nullopt)
        : script_(std::move(script)), log_(std::move(log)), fail_on_call_(fail_on_call) {}

    Result<float> probability(std::span<const float> frame) override {
        const std::size_t call = log_->calls++;
        if (fail_on_call_ && call == *fail_on_call_) return Error{ErrorKind::Internal, "model run failed"};
        log_->frames.emplace_back(frame.begin(), frame.end());
        const std::size_t i = next_++;
        return i < script_.size() ? script_[i] : 0.0f;
    }

private:
    std::vector<float> script_;
    std::shared_ptr<ScriptLog> log_;
    std::optional<std::size_t> fail_on_call_;
    std::size_t next_ = 0;
};

// `count` copies of p appended to a script.
inline void repeat(std::vector<float>& script, std::size_t count, float p) {
    script.insert(script.end(), count, p);
}

}  // namespace ql::vad::testing
