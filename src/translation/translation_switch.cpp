#include "translation/translation_switch.h"

namespace ql::translation {

// Stand-in until live translation lands.
bool translation_enabled() { return false; }

// Stand-in until live translation lands: nothing is ever queued.
bool wait_for_final_translations(std::chrono::milliseconds) { return true; }

// Stand-in until live translation lands: with the switch off nothing is missing.
std::vector<std::pair<std::uint64_t, std::string>> segments_missing_final_translation(
    const std::vector<std::pair<std::uint64_t, std::string>>&) {
    return {};
}

}  // namespace ql::translation
