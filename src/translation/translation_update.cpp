/*
 * Turns one translation update into the JSON object sent to the pages; an ordered object keeps its
 * keys in insertion order.
 */
#include "translation/translation_update.h"

namespace ql::translation {

void to_json(nlohmann::ordered_json& j, const TranslationUpdate& u) {
    j = nlohmann::ordered_json::object();
    j["sequence_id"] = u.sequence_id;
    j["original_text"] = u.original_text;
    j["translated_text"] = u.translated_text;
    j["source_lang"] = u.source_lang;
    j["target_lang"] = u.target_lang;
    j["is_partial"] = u.is_partial;
}

}  // namespace ql::translation
