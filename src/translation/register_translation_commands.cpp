/*
 * Connects the translation functions to the command registry by name and installs the hook that
 * unloads the local engines. Most bindings are thin lambdas that adapt a command's parameters to
 * the function behind it. Commands that may wait are bound with `blocking`, the rest without it.
 */
#include "translation/register_translation_commands.h"

#include "dispatch/core_services.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "translation/free_text_translation.h"
#include "translation/local_engines.h"
#include "translation/translation_commands.h"
#include "translation/translation_settings.h"
#include "translation/translation_switch.h"

namespace ql::translation {

void register_translation_commands(dispatch::Registry& r) {
    using dispatch::AppHandle;
    using Db = dispatch::State<database::AppState>;
    using Str = std::string;
    using OptStr = std::optional<std::string>;
    // These wait on the database or on an engine: on the blocking pool.
    constexpr auto blocking = dispatch::RunOn::Blocking;

    // Clearing all model back-ends also drops the local translation models.
    dispatch::CoreServices services;
    // Stored as a function, so the dispatch side can drop the engines without including
    // translation headers. The other members keep their defaults.
    services.unload_opus_engines = unload_opus_engines;
    dispatch::set_core_services(std::move(services));

    r.bind("get_translation_engine", []() -> Result<Str> { return effective_translation_engine(); });
    r.bind("get_translation_target_lang", []() -> Result<Str> { return current_target_lang(); });
    r.bind("get_translation_home_lang", []() -> Result<Str> { return current_home_lang(); });
    r.bind("get_translation_enabled", []() -> Result<bool> { return translation_enabled(); });
    r.bind("set_translation_enabled", [](bool enabled, AppHandle& app) { return set_translation_enabled(enabled, app); });

    // In these setters the outer `db` is the injected state and the inner one its member, whose
    // pool the setter receives.
    r.bind(
        "set_translation_engine", [](Str engine, Db db) { return set_translation_engine(engine, db->db.pool()); },
        blocking);
    r.bind(
        "set_translation_target_lang", [](Str lang, Db db) { return set_translation_target_lang(lang, db->db.pool()); },
        blocking);
    r.bind(
        "set_translation_home_lang", [](Str lang, Db db) { return set_translation_home_lang(lang, db->db.pool()); },
        blocking);
    // Bound without `blocking`, unlike translate_text, so a cancel does not have to compete for
    // the pool that running translations occupy.
    r.bind("cancel_translate_text", &cancel_translate_text);
    r.bind(
        "translate_text",
        [](Str text, Str direction, OptStr target, OptStr request_id, AppHandle& app) {
            return translate_text(text, direction, target, request_id, app.events());
        },
        blocking);
}

}  // namespace ql::translation
