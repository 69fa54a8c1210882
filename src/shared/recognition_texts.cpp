/*
 * Turns each alternative of the recognition error into a keyed error with its arguments. The plain
 * text is taken from that same error, so both forms agree.
 */
#include "shared/recognition_texts.h"

#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::shared {

std::string TranscriptionError::to_string() const { return to_error().message; }

Error TranscriptionError::to_error(ErrorKind kind) const {
    // std::visit needs an overload for every alternative, so adding one to the variant without a
    // case here fails to compile.
    struct Visitor {
        ErrorKind kind;
        Error operator()(const ModelNotLoaded&) const { return keyed_error(kind, message_keys::NO_MODEL_LOADED, {}); }
        Error operator()(const AudioTooShort& e) const {
            return keyed_error(kind, message_keys::AUDIO_TOO_SHORT,
                               {{"n", std::to_string(e.samples)}, {"min", std::to_string(e.minimum)}});
        }
        Error operator()(const EngineFailed& e) const {
            // The engine's message travels as a nested Error together with its optional key, not
            // as flattened text.
            return keyed_error(kind, message_keys::ENGINE_FAILED, {{"error", Error{kind, e.message, e.key}}});
        }
        Error operator()(const UnsupportedLanguage& e) const {
            return keyed_error(kind, message_keys::LANGUAGE_UNSUPPORTED, {{"lang", e.code}});
        }
    };
    return std::visit(Visitor{kind}, value);
}

}  // namespace ql::shared
