#pragma once
// The payload of `translate-update`.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::translation {

struct TranslationUpdate {
    std::uint64_t sequence_id = 0;
    std::string original_text{};
    std::string translated_text{};  // final: as the engine returned it; streamed: pieces so far
    std::string source_lang{};
    std::string target_lang{};
    bool is_partial = false;  // false only for the one final update of a final line
};

// The six keys in declaration order.
void to_json(nlohmann::ordered_json& j, const TranslationUpdate& u);

}  // namespace ql::translation
