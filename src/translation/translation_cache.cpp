/*
 * Keeps translated texts in one map behind one mutex. Each public function holds the lock until it
 * returns and hands out copies, so no caller is left with a reference that a later store or clear
 * would invalidate.
 */
#include "translation/translation_cache.h"

#include <map>
#include <mutex>

namespace ql::translation {
namespace {

struct TranslationCacheStore {
    std::mutex m;
    std::map<std::uint64_t, std::string> texts;
};

// Built on first use; C++ makes that initialization thread-safe.
TranslationCacheStore& cache() {
    static TranslationCacheStore c;
    return c;
}

}  // namespace

std::optional<std::string> cached_translation(std::uint64_t sequence_id) {
    auto& c = cache();
    std::lock_guard lock(c.m);
    const auto it = c.texts.find(sequence_id);
    if (it == c.texts.end()) return std::nullopt;
    return it->second;
}

void cache_translation(std::uint64_t sequence_id, std::string text) {
    auto& c = cache();
    std::lock_guard lock(c.m);
    c.texts[sequence_id] = std::move(text);
}

std::map<std::uint64_t, std::string> cached_translations() {
    auto& c = cache();
    std::lock_guard lock(c.m);
    return c.texts;
}

void clear_translation_cache() {
    auto& c = cache();
    std::lock_guard lock(c.m);
    c.texts.clear();
}

}  // namespace ql::translation
