#pragma once
// The few fields of a SentencePiece model that a Unigram tokenizer needs, written in the
// protobuf wire form directly: libsentencepiece carries its own protobuf runtime, and a
// second one in the process would clash with it.

#include <string>
#include <vector>

namespace ql::translation {

struct SentencePieceModel {
    enum class PieceKind { Normal = 1, Unknown = 2, Control = 3 };
    struct Piece {
        std::string text;
        float score = 0.f;
        PieceKind kind = PieceKind::Normal;
    };
    std::vector<Piece> pieces;  // in id order
    int unk_id = 0;
    std::string precompiled_charsmap;  // empty: no normalisation
    bool add_dummy_prefix = true;
    bool remove_extra_whitespaces = false;
};

// The serialized ModelProto.
std::string serialize_model_proto(const SentencePieceModel& model);

}  // namespace ql::translation
