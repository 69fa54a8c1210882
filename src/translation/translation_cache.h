#pragma once
// The process-wide cache of translated transcript lines, by sequence id.
// Stand-in until live translation lands: nothing fills it yet but tests.

#include <cstdint>
#include <optional>
#include <string>

namespace ql::translation {

// A copy of the text stored for this sequence id; nothing when there is none.
std::optional<std::string> cached_translation(std::uint64_t sequence_id);

// Stores (or replaces) the text for a sequence id.
void cache_translation(std::uint64_t sequence_id, std::string text);

// Empties the cache (a new recording).
void clear_translation_cache();

}  // namespace ql::translation
