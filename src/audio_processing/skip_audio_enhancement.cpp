#include "audio_processing/skip_audio_enhancement.h"

#include <cstdlib>

namespace ql::audio_processing {

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool skip_value_counts_as_set(std::string_view value) {
    if (value == "1") return true;
    if (value.size() != 4) return false;
    constexpr std::string_view word = "true";
    for (std::size_t i = 0; i < 4; ++i)
        if (ascii_lower(value[i]) != word[i]) return false;
    return true;
}

bool skip_audio_enhancement() {
    const char* value = std::getenv(SKIP_AUDIO_ENHANCEMENT_VAR);
    // Both accepted spellings are ASCII, so a value that is not UTF-8 can never match.
    return value != nullptr && skip_value_counts_as_set(value);
}

}  // namespace ql::audio_processing
