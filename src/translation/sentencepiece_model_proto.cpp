/*
 * Builds a protobuf message byte by byte in a std::string. The put_ helpers append one field at a
 * time, key first. A nested message is first built in a string of its own, because its length has
 * to stand before its content. Pieces go out first, then the trainer settings, then the normalizer
 * settings.
 */
#include "translation/sentencepiece_model_proto.h"

#include <cstdint>
#include <cstring>

namespace ql::translation {
namespace {

// Field numbers of sentencepiece_model.proto.
constexpr int MODEL_PIECES = 1, MODEL_TRAINER_SPEC = 2, MODEL_NORMALIZER_SPEC = 3;
constexpr int PIECE_TEXT = 1, PIECE_SCORE = 2, PIECE_TYPE = 3;
constexpr int TRAINER_MODEL_TYPE = 3, TRAINER_VOCAB_SIZE = 4, TRAINER_UNK_ID = 40, TRAINER_BOS_ID = 41,
              TRAINER_EOS_ID = 42, TRAINER_PAD_ID = 43;
constexpr int NORMALIZER_NAME = 1, NORMALIZER_CHARSMAP = 2, NORMALIZER_DUMMY_PREFIX = 3,
              NORMALIZER_EXTRA_WHITESPACES = 4, NORMALIZER_ESCAPE_WHITESPACES = 5;
constexpr std::uint64_t MODEL_TYPE_UNIGRAM = 1;

enum WireType { VARINT = 0, FIXED32 = 5, LENGTH_DELIMITED = 2 };

void put_varint(std::string& out, std::uint64_t v) {
    // Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// The low three bits hold the wire type and the rest the field number, so field 40 as VARINT is
// 320, written as 0xC0 0x02.
void put_key(std::string& out, int field, WireType type) {
    put_varint(out, (static_cast<std::uint64_t>(field) << 3) | type);
}

// Negative int32 values take ten bytes, sign-extended to 64 bits.
void put_int(std::string& out, int field, std::int64_t v) {
    put_key(out, field, VARINT);
    put_varint(out, static_cast<std::uint64_t>(v));
}

void put_bytes(std::string& out, int field, const std::string& bytes) {
    put_key(out, field, LENGTH_DELIMITED);
    put_varint(out, bytes.size());
    out += bytes;
}

void put_float(std::string& out, int field, float v) {
    put_key(out, field, FIXED32);
    std::uint32_t bits = 0;
    // Copies the bit pattern, not the number. The shifts then write the low byte first on any
    // host: 1.0f gives 00 00 80 3F.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

}  // namespace

std::string serialize_model_proto(const SentencePieceModel& model) {
    std::string out;
    // No id is written: a piece's position is its id, so reordering the pieces would also make
    // unk_id point at another piece.
    for (const auto& piece : model.pieces) {
        std::string p;
        put_bytes(p, PIECE_TEXT, piece.text);
        put_float(p, PIECE_SCORE, piece.score);
        put_int(p, PIECE_TYPE, static_cast<int>(piece.kind));
        put_bytes(out, MODEL_PIECES, p);
    }
    std::string trainer;
    put_int(trainer, TRAINER_MODEL_TYPE, MODEL_TYPE_UNIGRAM);
    put_int(trainer, TRAINER_VOCAB_SIZE, static_cast<std::int64_t>(model.pieces.size()));
    put_int(trainer, TRAINER_UNK_ID, model.unk_id);
    // The template adds the special tokens; the library must add none of its own.
    put_int(trainer, TRAINER_BOS_ID, -1);
    put_int(trainer, TRAINER_EOS_ID, -1);
    put_int(trainer, TRAINER_PAD_ID, -1);
    put_bytes(out, MODEL_TRAINER_SPEC, trainer);

    std::string normalizer;
    // The name and the map must agree: without a map the name is "identity" and the map's field is
    // left out altogether.
    put_bytes(normalizer, NORMALIZER_NAME, model.precompiled_charsmap.empty() ? "identity" : "user_defined");
    if (!model.precompiled_charsmap.empty()) put_bytes(normalizer, NORMALIZER_CHARSMAP, model.precompiled_charsmap);
    put_int(normalizer, NORMALIZER_DUMMY_PREFIX, model.add_dummy_prefix ? 1 : 0);
    put_int(normalizer, NORMALIZER_EXTRA_WHITESPACES, model.remove_extra_whitespaces ? 1 : 0);
    put_int(normalizer, NORMALIZER_ESCAPE_WHITESPACES, 1);
    put_bytes(out, MODEL_NORMALIZER_SPEC, normalizer);
    return out;
}

}  // namespace ql::translation
