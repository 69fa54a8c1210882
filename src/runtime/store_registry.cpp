/*
 * Turns a store name into a checked relative path and returns the one StoreFile kept for it.
 */
#include "runtime/store_registry.h"

#include <fmt/format.h>

namespace ql::runtime {

Result<std::shared_ptr<StoreFile>> StoreRegistry::open(std::string_view name) {
    const std::filesystem::path rel = std::filesystem::path(name).lexically_normal();
    bool ok = !name.empty() && rel.is_relative() && !rel.has_root_name() && rel.has_filename();
    for (const auto& part : rel) {
        if (part == "..") ok = false;
    }
    if (!ok) return Error{ErrorKind::InvalidInput, fmt::format("invalid store name '{}'", name)};

    // Normalised, so "a/./b.json" and "a/b.json" share one store.
    const std::string key = rel.generic_string();
    // Held across the load, so two first callers cannot both load one file.
    std::lock_guard lock(m_);
    if (auto it = stores_.find(key); it != stores_.end()) return it->second;
    auto store = StoreFile::open(folder_ / rel);
    if (!store) return store;
    stores_.emplace(key, *store);
    return store;
}

}  // namespace ql::runtime
