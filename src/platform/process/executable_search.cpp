/*
 * Walks a colon-separated PATH value from left to right and returns the first entry joined with
 * the name that passes is_executable_file.
 */
#include "platform/process/executable_search.h"

#include <unistd.h>

#include <system_error>

namespace ql::platform::process {

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    // is_regular_file keeps out directories, for which X_OK means search permission.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_executable_in_path(std::string_view name,
                                                             const std::optional<std::string>& path_env,
                                                             const std::optional<std::filesystem::path>& home) {
    if (!path_env) return std::nullopt;
    std::string_view rest = *path_env;
    while (true) {
        const auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            std::filesystem::path dir(entry);
            if (entry.front() == '~' && home) {
                // A tail with a leading slash would be absolute and replace home in the join.
                // "~/bin" leaves "bin", so home "/h" gives "/h/bin".
                auto tail = entry.substr(1);
                while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
                dir = *home / tail;
            }
            auto candidate = dir / name;
            if (is_executable_file(candidate)) return candidate;
        }
        // Tested after the lookup, so the last entry is tried too.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace ql::platform::process
