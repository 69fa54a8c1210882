/*
 * Keeps the engine table behind a mutex as a shared pointer to a constant object. Readers copy the
 * pointer and call the engines with the mutex released, so a slow translation does not hold up a
 * replacement. A replaced table lives on until its last reader lets go.
 */
#include "translation/translation_engines.h"

#include <mutex>

#include "model_download/catalogue.h"
#include "translation/custom_api_translation.h"

namespace ql::translation {
namespace {

std::mutex table_mutex;
// Returns the slot itself, so callers must hold table_mutex while they use the reference.
std::shared_ptr<const TranslationEngines>& table() {
    static std::shared_ptr<const TranslationEngines> t =
        std::make_shared<const TranslationEngines>(default_translation_engines());
    return t;
}

}  // namespace

TranslationEngines default_translation_engines() {
    return {
        .remote = translate_via_remote,
        .custom_api = translate_via_custom_api,
        .hymt2 = translate_with_hymt2,
        .opus = [](const std::string& direction, const std::string& text, int beams) -> Result<std::string> {
            // Asked for on each call and not kept in the table, so no entry holds on to an engine
            // across unload_opus.
            auto engine = get_or_load_opus_engine(direction);
            if (!engine) return std::move(engine).error();
            return (*engine)->translate(text, beams);
        },
        .opus_with_fallback = [](const std::string& direction, const std::string& text) -> Result<std::string> {
            auto engine = get_or_load_opus_engine(direction);
            if (!engine) return std::move(engine).error();
            return (*engine)->translate_with_fallback(text);
        },
        .opus_installed = opus_model_installed,
        .unload_opus = unload_opus_engines,
        .hymt2_present = model_download::hy_mt2_model_present,
    };
}

std::shared_ptr<const TranslationEngines> translation_engines() {
    std::lock_guard lock(table_mutex);
    return table();
}

void set_translation_engines(TranslationEngines engines) {
    // Allocated before locking to keep the locked section short.
    auto next = std::make_shared<const TranslationEngines>(std::move(engines));
    std::lock_guard lock(table_mutex);
    table() = std::move(next);
}

}  // namespace ql::translation
