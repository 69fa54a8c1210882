#include "platform/shell/script_tiering.h"

#include <cstdlib>
#include <string>

#include <jsc/jsc.h>

namespace ql::platform::shell {

void set_page_script_tiering() { setenv(OPTIMIZING_COMPILER_VARIABLE, "0", 0); }

bool engine_has_boolean_option(std::string_view name) {
    struct Search {
        std::string name;
        bool found = false;
    } search{std::string(name)};
    jsc_options_foreach(
        [](const char* option, JSCOptionType type, const char*, gpointer data) -> gboolean {
            auto* s = static_cast<Search*>(data);
            s->found = type == JSC_OPTION_BOOLEAN && s->name == option;
            return s->found;  // true stops the walk
        },
        &search);
    return search.found;
}

}  // namespace ql::platform::shell
