#include "shared/recognition_texts.h"

#include <fmt/format.h>

namespace ql::shared {

std::string TranscriptionError::to_string() const {
    struct Visitor {
        std::string operator()(const ModelNotLoaded&) const { return "No transcription model is loaded"; }
        std::string operator()(const AudioTooShort& e) const {
            return fmt::format("Audio too short: {} samples (minimum {})", e.samples, e.minimum);
        }
        std::string operator()(const EngineFailed& e) const {
            return fmt::format("Transcription engine failed: {}", e.message);
        }
        std::string operator()(const UnsupportedLanguage& e) const {
            return fmt::format("Language '{}' is not supported by this provider", e.code);
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace ql::shared
