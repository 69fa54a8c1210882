/*
 * Keeps a locked set of resolved paths that dialogs returned.
 */
#include "shared/picked_files.h"

#include <mutex>
#include <set>

namespace ql::shared {
namespace {

std::mutex picked_mutex;
std::set<std::filesystem::path> picked;

}  // namespace

void remember_picked_path(const std::filesystem::path& path) {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, such as a new save target. A
    // path that cannot be resolved is not recorded.
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return;
    std::lock_guard lock(picked_mutex);
    picked.insert(std::move(resolved));
}

bool was_picked(const std::filesystem::path& resolved) {
    std::lock_guard lock(picked_mutex);
    return picked.count(resolved) > 0;
}

void forget_picked_paths() {
    std::lock_guard lock(picked_mutex);
    picked.clear();
}

}  // namespace ql::shared
