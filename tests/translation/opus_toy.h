#pragma once
// Toy local translation models written at test time by make_toy_opus.py, and the
// application handle that `model-loading` events go out through in these tests.

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "support/event_capture.h"

namespace ql::test {

// The toy's vocabulary ids (see make_toy_opus.py).
namespace toy {
inline constexpr int EOS = 0, UNK = 1, HELLO = 2, WORLD = 3, HELLO_CAP = 4, WORLD_CAP = 5, ERR = 7, A = 8, B = 9,
                     C = 10, D = 11, X = 12, Y = 13, Z = 14, W = 15, START = 17, VOCAB = 18;
}

// Writes the model files into `dir` (created); fails the test when the script fails.
void make_toy_opus(const std::filesystem::path& dir, const nlohmann::json& spec = nlohmann::json::object());

// Runs the script's character-map mode on a SentencePiece model file: the map in base64.
std::string spm_charsmap_base64(const std::filesystem::path& model_file);

// The process's `model-loading` handle: events go to the capture while it lives.
class ModelEventsCapture {
public:
    ModelEventsCapture();
    ~ModelEventsCapture();
    std::shared_ptr<EventCapture> events = std::make_shared<EventCapture>();
    std::vector<std::string> payloads() const;
};

}  // namespace ql::test
