/*
 * Turns the text of a tokenizer.json into an in-memory SentencePiece model, then encodes and
 * decodes with it. from_json hands each JSON section to a reader of its own; the readers fill one
 * shared SentencePieceModel or the template's id lists, and a shape they do not know ends in an
 * error naming it. The model is then serialized and loaded into the processor, and only after that
 * can the template's ids be checked against the vocabulary size. The finished object is given out
 * as const, and encode and decode only read it.
 */
#include "translation/opus_tokenizer.h"

#include <sentencepiece_processor.h>
#include <sodium.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "translation/sentencepiece_model_proto.h"

namespace ql::translation {
namespace {

using nlohmann::json;

constexpr const char* METASPACE_MARK = "\xE2\x96\x81";  // ▁

Error unsupported(std::string what) { return Error{ErrorKind::Unsupported, "unsupported " + std::move(what)}; }

// Gives a printable kind for wrong input too, so readers can compare it and put it in their error
// text: an array gives "array", an object without a string `type` gives "(no type)".
std::string type_of(const json& j) {
    if (!j.is_object()) return j.is_null() ? "null" : j.type_name();
    auto t = j.find("type");
    return t != j.end() && t->is_string() ? t->get<std::string>() : "(no type)";
}

// A buffer as long as the text is large enough, since four base64 characters give at most three
// bytes: 8 characters need 6. Line feeds are skipped; with no end pointer passed, any other stray
// character makes the call fail instead of stopping early.
Result<std::string> decode_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return Error{ErrorKind::InvalidInput, "precompiled_charsmap is not valid base64"};
    out.resize(length);
    return out;
}

// Precompiled: the character map. A Sequence of Precompiled and a Replace of blank runs by
// one blank: the same map with runs of white space collapsed.
Result<void> read_normalizer(const json& n, SentencePieceModel& model) {
    if (n.is_null()) return {};
    auto read_precompiled = [&](const json& p) -> Result<void> {
        auto map = p.find("precompiled_charsmap");
        if (map == p.end() || !map->is_string()) return unsupported("normalizer: Precompiled without a character map");
        auto bytes = decode_base64(map->get<std::string>());
        if (!bytes) return std::move(bytes).error();
        model.precompiled_charsmap = std::move(*bytes);
        return {};
    };
    const std::string type = type_of(n);
    if (type == "Precompiled") return read_precompiled(n);
    if (type == "Sequence") {
        // value() returns a copy, and the const reference keeps it alive until the function
        // returns, so parts[0] can be passed on below.
        const json& parts = n.value("normalizers", json::array());
        // The size test comes first, so parts[1] exists when it is read, and the type test proves
        // it is an object before value() is called on it.
        const bool blank_runs = parts.size() == 2 && type_of(parts[1]) == "Replace" &&
                                parts[1].value("pattern", json::object()).value("Regex", "") == " {2,}" &&
                                parts[1].value("content", "") == " ";
        if (parts.size() == 2 && type_of(parts[0]) == "Precompiled" && blank_runs) {
            model.remove_extra_whitespaces = true;
            return read_precompiled(parts[0]);
        }
    }
    return unsupported("normalizer: " + n.dump());
}

// Runs for the pre-tokenizer and again for the decoder; `role` only labels the errors. Both runs
// write add_dummy_prefix, so the decoder's setting, read second, is the one that stays.
Result<void> read_metaspace(const json& m, const char* role, SentencePieceModel& model) {
    if (type_of(m) != "Metaspace") return unsupported(fmt::format("{}: {}", role, type_of(m)));
    // The default equals the mark, so a mismatch means the key is present and the const lookup in
    // the error text has something to find.
    if (m.value("replacement", METASPACE_MARK) != METASPACE_MARK)
        return unsupported(fmt::format("{}: Metaspace replacement {}", role, m["replacement"].dump()));
    bool prefix = m.value("add_prefix_space", true);
    // A prepend_scheme string outranks add_prefix_space: "never" turns the prefix off and any
    // other scheme turns it on, even when add_prefix_space is false.
    if (auto scheme = m.find("prepend_scheme"); scheme != m.end() && scheme->is_string())
        prefix = scheme->get<std::string>() != "never";
    model.add_dummy_prefix = prefix;
    return {};
}

Result<void> read_unigram(const json& m, SentencePieceModel& model, const std::unordered_set<std::uint32_t>& special) {
    if (type_of(m) != "Unigram") return unsupported("model: " + type_of(m));
    if (m.value("byte_fallback", false)) return unsupported("model: Unigram with byte fallback");
    auto unk = m.find("unk_id");
    auto vocab = m.find("vocab");
    if (unk == m.end() || !unk->is_number_integer()) return unsupported("model: Unigram without unk_id");
    if (vocab == m.end() || !vocab->is_array() || vocab->empty()) return unsupported("model: Unigram without a vocabulary");
    const auto unk_id = unk->get<std::int64_t>();
    // Compared as signed 64-bit before the narrowing to int, so a negative id is refused as well:
    // with 10 entries, 0 to 9 pass while -1 and 10 do not.
    if (unk_id < 0 || unk_id >= static_cast<std::int64_t>(vocab->size()))
        return unsupported(fmt::format("model: unk_id {} outside the vocabulary", unk_id));
    model.unk_id = static_cast<int>(unk_id);
    model.pieces.reserve(vocab->size());
    for (const auto& entry : *vocab) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
            return unsupported("model: vocabulary entry " + entry.dump());
        // A piece's id is its position in the vocabulary, the same numbering that unk_id and the
        // added tokens use. Skipping or reordering entries would shift every later id away from
        // what the model expects.
        const auto id = static_cast<std::uint32_t>(model.pieces.size());
        auto kind = SentencePieceModel::PieceKind::Normal;
        // Unknown is tested before Control because the unknown token may also be listed as
        // special, and SentencePiece refuses a model without an unknown piece.
        if (id == unk_id) kind = SentencePieceModel::PieceKind::Unknown;
        else if (special.contains(id)) kind = SentencePieceModel::PieceKind::Control;
        model.pieces.push_back({entry[0].get<std::string>(), entry[1].get<float>(), kind});
    }
    return {};
}

// "$A" with special tokens before and after it, their ids from the template's table.
Result<void> read_template(const json& p, std::vector<std::uint32_t>& prefix, std::vector<std::uint32_t>& suffix) {
    if (type_of(p) != "TemplateProcessing") return unsupported("post_processor: " + type_of(p));
    const json& single = p.value("single", json::array());
    const json& table = p.value("special_tokens", json::object());
    // Decides which list a special token joins: a template of Sequence A followed by a token with
    // ids [0] leaves `prefix` empty and makes `suffix` [0]. A second sequence, or one not called
    // "A" as in pair templates, is refused.
    bool seen_sequence = false;
    for (const auto& piece : single) {
        if (piece.contains("Sequence")) {
            if (seen_sequence || piece["Sequence"].value("id", "") != "A")
                return unsupported("post_processor template " + single.dump());
            seen_sequence = true;
        } else if (piece.contains("SpecialToken")) {
            const std::string name = piece["SpecialToken"].value("id", "");
            auto entry = table.find(name);
            if (entry == table.end() || !entry->contains("ids")) return unsupported("special token " + name);
            // One template token may stand for several ids; they are added in the table's order.
            for (const auto& id : (*entry)["ids"]) (seen_sequence ? suffix : prefix).push_back(id.get<std::uint32_t>());
        } else {
            return unsupported("post_processor template " + single.dump());
        }
    }
    if (!seen_sequence) return unsupported("post_processor template " + single.dump());
    return {};
}

}  // namespace

// Defined here and not in the header, where SentencePieceProcessor is only declared: unique_ptr
// needs the complete type to create and delete it.
OpusTokenizer::OpusTokenizer() : processor_(std::make_unique<sentencepiece::SentencePieceProcessor>()) {}
OpusTokenizer::~OpusTokenizer() = default;

Result<std::shared_ptr<const OpusTokenizer>> OpusTokenizer::from_json(std::string_view json_text) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return Error{ErrorKind::Internal, "libsodium failed to initialise"};
    // Nesting is checked on the raw text, before a tree is built from it.
    if (ql::json::nests_deeper_than(json_text)) return unsupported("document: " + ql::json::too_deep_reason());
    try {
        const json doc = json::parse(json_text);
        if (!doc.is_object()) return unsupported("document: not an object");
        // The constructor is private, which rules out make_shared.
        std::shared_ptr<OpusTokenizer> t(new OpusTokenizer());
        // Has to run before read_unigram, which marks pieces as Control by looking them up in
        // special_ids_.
        for (const auto& added : doc.value("added_tokens", json::array()))
            if (added.value("special", false)) t->special_ids_.insert(added.at("id").get<std::uint32_t>());

        SentencePieceModel model;
        if (auto r = read_normalizer(doc.value("normalizer", json()), model); !r) return std::move(r).error();
        if (auto r = read_metaspace(doc.value("pre_tokenizer", json()), "pre_tokenizer", model); !r)
            return std::move(r).error();
        if (auto r = read_metaspace(doc.value("decoder", json()), "decoder", model); !r) return std::move(r).error();
        if (auto r = read_unigram(doc.value("model", json()), model, t->special_ids_); !r) return std::move(r).error();
        if (auto r = read_template(doc.value("post_processor", json()), t->prefix_ids_, t->suffix_ids_); !r)
            return std::move(r).error();

        const json& truncation = doc.value("truncation", json());
        if (!truncation.is_null()) {
            // encode cuts only at the end of the text, so any other direction is refused. A
            // missing max_length gives 0, which means no limit.
            if (truncation.value("direction", "Right") != "Right") return unsupported("truncation: " + truncation.dump());
            t->max_length_ = truncation.value("max_length", std::size_t{0});
        }
        // A batch of one is never padded by the longest-in-batch rule; a fixed length would.
        const json& padding = doc.value("padding", json());
        // Compared as JSON and not as a string, because a strategy can also be an object, as a
        // fixed length is; that then simply differs from "BatchLongest".
        if (!padding.is_null() && padding.value("strategy", json("BatchLongest")) != "BatchLongest")
            return unsupported("padding: " + padding.dump());

        const auto status = t->processor_->LoadFromSerializedProto(serialize_model_proto(model));
        if (!status.ok()) return Error{ErrorKind::InvalidInput, status.ToString()};
        const auto size = t->vocab_size();
        for (auto id : t->prefix_ids_)
            if (id >= size) return unsupported(fmt::format("special token id {} outside the vocabulary", id));
        for (auto id : t->suffix_ids_)
            if (id >= size) return unsupported(fmt::format("special token id {} outside the vocabulary", id));
        return std::shared_ptr<const OpusTokenizer>(std::move(t));
    } catch (const json::exception& e) {
        // Also catches the readers' own exceptions, such as a missing `id` or a field of the wrong
        // type, so callers get an error and no JSON exception.
        return Error{ErrorKind::InvalidInput, e.what()};
    }
}

std::size_t OpusTokenizer::vocab_size() const { return static_cast<std::size_t>(processor_->GetPieceSize()); }

Result<TokenEncoding> OpusTokenizer::encode(std::string_view text) const {
    std::vector<int> pieces;
    const auto status = processor_->Encode(absl::string_view(text.data(), text.size()), &pieces);
    if (!status.ok()) return Error{ErrorKind::InvalidInput, status.ToString()};
    const std::size_t added = prefix_ids_.size() + suffix_ids_.size();
    // The text gives way, never the special tokens: with a limit of 5, one suffix id and 7 pieces,
    // 4 pieces are kept and 5 ids come out. When the special tokens alone reach the limit, no
    // piece is kept but all of them still go out.
    if (max_length_ > 0 && pieces.size() + added > max_length_)
        pieces.resize(max_length_ > added ? max_length_ - added : 0);
    TokenEncoding out;
    out.ids = prefix_ids_;
    for (int id : pieces) out.ids.push_back(static_cast<std::uint32_t>(id));
    out.ids.insert(out.ids.end(), suffix_ids_.begin(), suffix_ids_.end());
    out.attention_mask.assign(out.ids.size(), 1);
    return out;
}

Result<std::string> OpusTokenizer::decode(const std::vector<std::uint32_t>& ids, bool skip_special) const {
    const std::size_t size = vocab_size();
    std::vector<int> kept;
    kept.reserve(ids.size());
    for (auto id : ids) {
        // The range is checked before the special-token filter, and one id outside it fails the
        // whole call instead of being dropped.
        if (id >= size) return Error{ErrorKind::InvalidInput, fmt::format("id {} is outside the vocabulary of {}", id, size)};
        if (skip_special && special_ids_.contains(id)) continue;
        kept.push_back(static_cast<int>(id));
    }
    std::string text;
    const auto status = processor_->Decode(kept, &text);
    if (!status.ok()) return Error{ErrorKind::InvalidInput, status.ToString()};
    return text;
}

}  // namespace ql::translation
