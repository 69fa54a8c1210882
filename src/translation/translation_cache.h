#pragma once
// The process-wide cache of translated transcript lines, by sequence id: filled by the
// final worker, emptied at each live session's start, read by the recording saver.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ql::translation {

// A copy of the text stored for this sequence id; nothing when there is none.
std::optional<std::string> cached_translation(std::uint64_t sequence_id);

// Stores (or replaces) the text for a sequence id.
void cache_translation(std::uint64_t sequence_id, std::string text);

// A copy of the whole cache, taken under its lock.
std::map<std::uint64_t, std::string> cached_translations();

// Empties the cache (a new recording).
void clear_translation_cache();

}  // namespace ql::translation
