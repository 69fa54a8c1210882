/*
 * Decodes the records that feed the subtitle buffer, each in the same sequence: open the record,
 * read its members in order, stop at the first error, and build the struct once all have
 * succeeded. The event records tolerate missing members through the two default helpers, while the
 * command inputs require every member. Event text is parsed strictly and then takes the same path
 * as an already parsed value.
 */
#include "shared/subtitle_records.h"

#include "shared/strict_json.h"

namespace ql::shared {
namespace {

// A member with a default reads as the default when missing; present, it must have its
// type (null included: null fails).
Result<bool> bool_or_false(const RecordFields& f, std::size_t index) {
    if (!f.get(index)) return false;
    return f.boolean(index);
}

Result<std::string> string_or_empty(const RecordFields& f, std::size_t index) {
    if (!f.get(index)) return std::string();
    return f.string(index);
}

}  // namespace

Result<Seg> decode_seg(const nlohmann::json& value) {
    // The minimum of 2 lets an array omit is_partial: [7, "hi"] gives id 7, text "hi" and false.
    auto f = RecordFields::open(value, "Seg", {"sequence_id", "text", "is_partial"}, 2);
    if (!f) return std::move(f).error();
    auto id = f->u64(0);
    if (!id) return std::move(id).error();
    auto text = f->string(1);
    if (!text) return std::move(text).error();
    auto partial = bool_or_false(*f, 2);
    if (!partial) return std::move(partial).error();
    return Seg{*id, std::move(*text), *partial};
}

Result<Tr> decode_tr(const nlohmann::json& value) {
    // Only the id is required here, so [7] gives an empty text and false. An object with
    // "translated_text": null still fails, because null counts as present.
    auto f = RecordFields::open(value, "Tr", {"sequence_id", "translated_text", "is_partial"}, 1);
    if (!f) return std::move(f).error();
    auto id = f->u64(0);
    if (!id) return std::move(id).error();
    auto text = string_or_empty(*f, 1);
    if (!text) return std::move(text).error();
    auto partial = bool_or_false(*f, 2);
    if (!partial) return std::move(partial).error();
    return Tr{*id, std::move(*text), *partial};
}

Result<Seg> decode_seg(std::string_view text) {
    auto v = parse_strict(text);
    if (!v) return std::move(v).error();
    // The argument is a JSON value, so this picks the other overload. The strings are copied out
    // of the tree, so the result stays valid after it is destroyed.
    return decode_seg(*v);
}

Result<Tr> decode_tr(std::string_view text) {
    auto v = parse_strict(text);
    if (!v) return std::move(v).error();
    return decode_tr(*v);
}

Result<SubtitleSegmentInput> decode_subtitle_segment_input(const nlohmann::json& value) {
    // The minimum equals the number of names, so an array must have exactly three elements.
    auto f = RecordFields::open(value, "SubtitleSegmentInput", {"sequence_id", "text", "is_partial"}, 3);
    if (!f) return std::move(f).error();
    auto id = f->u64(0);
    if (!id) return std::move(id).error();
    auto text = f->string(1);
    if (!text) return std::move(text).error();
    // Read without the default helper, so an object lacking this member fails with a missing
    // field.
    auto partial = f->boolean(2);
    if (!partial) return std::move(partial).error();
    return SubtitleSegmentInput{*id, std::move(*text), *partial};
}

Result<SubtitleTranslationInput> decode_subtitle_translation_input(const nlohmann::json& value) {
    auto f = RecordFields::open(value, "SubtitleTranslationInput", {"sequence_id", "translated_text"}, 2);
    if (!f) return std::move(f).error();
    auto id = f->u64(0);
    if (!id) return std::move(id).error();
    auto text = f->string(1);
    if (!text) return std::move(text).error();
    return SubtitleTranslationInput{*id, std::move(*text)};
}

}  // namespace ql::shared
