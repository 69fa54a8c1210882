#pragma once
// Checking a file against a minisign signature: the signature's key id must be the public
// key's, the Ed25519 signature must hold over the file ("ED": over its BLAKE2b-512 hash,
// "Ed": over the file itself), and the global signature must hold over that signature and
// the trusted comment, so the comment cannot be swapped either.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false: "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment{};  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded`: base64 of a public-key file (a comment line, then the key line).
Result<MinisignPublicKey> parse_public_key(std::string_view encoded);
// `encoded`: base64 of a signature file (untrusted comment, signature, trusted comment,
// global signature).
Result<MinisignSignature> parse_signature(std::string_view encoded);

// Reads the file once in pieces; an "Ed" signature needs the whole file in memory.
Result<void> verify_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                         const MinisignSignature& signature);

}  // namespace ql::platform::updater
