#include "database/app_data_dir.h"

#include <cstdlib>

namespace ql::database {

Result<std::filesystem::path> resolve_app_data_dir() {
    namespace fs = std::filesystem;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / APP_IDENTIFIER;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return Error{ErrorKind::NotFound, "unknown path: neither XDG_DATA_HOME nor HOME is set"};
    return fs::path(home) / ".local" / "share" / APP_IDENTIFIER;
}

}  // namespace ql::database
