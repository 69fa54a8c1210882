/*
 * Passes the page script options to the engine through environment variables, and checks by
 * walking JavaScriptCore's option list that an option exists with the expected type.
 */
#include "platform/shell/script_tiering.h"

#include <cstdlib>

#include <jsc/jsc.h>

namespace ql::platform::shell {

std::string environment_variable(const EngineOption& option) { return "JSC_" + std::string(option.name); }

void set_page_script_tiering() {
    for (const auto& option : PAGE_SCRIPT_OPTIONS)
        setenv(environment_variable(option).c_str(), std::string(option.value).c_str(), 0);
}

bool engine_has_option(std::string_view name, EngineOptionKind kind) {
    struct Search {
        std::string name;
        JSCOptionType type;
        bool found = false;
    } search{std::string(name), kind == EngineOptionKind::Boolean ? JSC_OPTION_BOOLEAN : JSC_OPTION_INT};
    jsc_options_foreach(
        [](const char* option, JSCOptionType type, const char*, gpointer data) -> gboolean {
            // A C callback cannot capture, so the search travels through the data pointer.
            auto* s = static_cast<Search*>(data);
            // Overwriting on each visit is harmless because the walk stops at the first match.
            s->found = type == s->type && s->name == option;
            return s->found;  // true ends the walk
        },
        &search);
    return search.found;
}

}  // namespace ql::platform::shell
