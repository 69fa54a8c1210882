#pragma once
// Records that feed the subtitle line buffer: Seg and Tr read the `transcript-update` and
// `translate-update` payloads natively; the two inputs are the `update` arguments of the
// subtitle push commands. All four are only ever read.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"

namespace ql::shared {

struct Seg {
    std::uint64_t sequence_id = 0;
    std::string text;
    bool is_partial = false;  // false when missing
};

struct Tr {
    std::uint64_t sequence_id = 0;
    std::string translated_text;  // empty when missing
    bool is_partial = false;      // false when missing
};

struct SubtitleSegmentInput {
    std::uint64_t sequence_id = 0;
    std::string text;
    bool is_partial = false;  // required
};

struct SubtitleTranslationInput {
    std::uint64_t sequence_id = 0;
    std::string translated_text;
};

// Event payloads arrive as text: a key given twice fails.
Result<Seg> decode_seg(std::string_view text);
Result<Tr> decode_tr(std::string_view text);
Result<Seg> decode_seg(const nlohmann::json& value);
Result<Tr> decode_tr(const nlohmann::json& value);
// Command arguments arrive parsed.
Result<SubtitleSegmentInput> decode_subtitle_segment_input(const nlohmann::json& value);
Result<SubtitleTranslationInput> decode_subtitle_translation_input(const nlohmann::json& value);

}  // namespace ql::shared

namespace ql::dispatch {
template <>
struct RecordArg<shared::SubtitleSegmentInput> {
    static constexpr std::string_view name = "SubtitleSegmentInput";
    static Result<shared::SubtitleSegmentInput> decode(const nlohmann::json& v) {
        return shared::decode_subtitle_segment_input(v);
    }
};
template <>
struct RecordArg<shared::SubtitleTranslationInput> {
    static constexpr std::string_view name = "SubtitleTranslationInput";
    static Result<shared::SubtitleTranslationInput> decode(const nlohmann::json& v) {
        return shared::decode_subtitle_translation_input(v);
    }
};
}  // namespace ql::dispatch
