#include "platform/shell/script_tiering.h"

#include <cstdlib>

namespace ql::platform::shell {

void set_page_script_tiering() {
    for (const char* option : OPTIMIZE_AFTER_WARM_UP_OPTIONS) setenv(option, OPTIMIZE_AFTER_WARM_UP, 0);
}

}  // namespace ql::platform::shell
