/*
 * Turns base64-wrapped minisign key and signature files into fixed-size structs and checks a file
 * against them. Both parsers decode twice: first the wrapping around the whole text file, then the
 * base64 of its data lines. verify_file() takes the two parsed results and stops at the first
 * failure, going from the key id to the signature over the file and then to the one over the
 * trusted comment.
 */
#include "platform/updater/minisign.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace ql::platform::updater {
namespace {

Error invalid(std::string message) { return Error{ErrorKind::InvalidInput, std::move(message)}; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

Result<std::vector<std::uint8_t>> from_base64(std::string_view text, std::string_view what) {
    text = trim(text);
    // Four characters give three bytes, and the extra three cover an incomplete group: the 56
    // characters of a 42-byte key get 45 bytes of room, cut to the real length below.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, a line break inside the text or anything
    // left after the base64 is an error. That is why the surrounding whitespace is trimmed first.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return invalid(fmt::format("{}: not base64", what));
    out.resize(length);
    return out;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line, so
// "a\nb\n" gives two, but an empty line in the middle is kept and counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decode_file(std::string_view encoded, std::string_view what) {
    auto bytes = from_base64(encoded, what);
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view encoded) {
    // sodium_init() may be called repeatedly; it returns 1 when already initialised, so only a
    // negative result is a failure.
    if (sodium_init() < 0) return Error{ErrorKind::Internal, "libsodium cannot start"};
    auto file = decode_file(encoded, "update public key");
    if (!file) return file.error();
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return invalid("update public key: not a minisign public-key file");
    auto key = from_base64(lines[1], "update public key");
    if (!key) return key.error();
    // The 42 bytes are two for the algorithm, eight for the key id and 32 for the key, hence the
    // offsets 2 and 10 below.
    if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return invalid("update public key: not an Ed25519 minisign key");
    MinisignPublicKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.key.data(), key->data() + 10, 32);
    return out;
}

Result<MinisignSignature> parse_signature(std::string_view encoded) {
    if (sodium_init() < 0) return Error{ErrorKind::Internal, "libsodium cannot start"};
    auto file = decode_file(encoded, "update signature");
    if (!file) return file.error();
    const auto lines = lines_of(*file);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED))
        return invalid("update signature: not a minisign signature file");
    auto sig = from_base64(lines[1], "update signature");
    if (!sig) return sig.error();
    // The 74 bytes are two for the algorithm, eight for the key id and 64 for the signature. The
    // case of the second letter decides how verify_file() builds the signed message.
    if (sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'D' && (*sig)[1] != 'd'))
        return invalid("update signature: unknown signature algorithm");
    auto global = from_base64(lines[3], "update signature");
    if (!global) return global.error();
    if (global->size() != 64) return invalid("update signature: the global signature has the wrong size");
    MinisignSignature out;
    out.prehashed = (*sig)[1] == 'D';
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // The prefix includes its space, and the rest is kept untrimmed, because the global signature
    // covers these exact bytes.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

Result<void> verify_file(const std::filesystem::path& file, const MinisignPublicKey& key,
                         const MinisignSignature& signature) {
    if (sodium_init() < 0) return Error{ErrorKind::Internal, "libsodium cannot start"};
    // The id only tells which key was used and gives a clearer error than a failed check would;
    // the signatures below decide.
    if (signature.key_id != key.key_id)
        return invalid("update signature: made with another key than the application's update key");

    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{ErrorKind::Io, fmt::format("open '{}' for the signature check", file.string())};
    std::vector<unsigned char> message;
    if (signature.prehashed) {
        // The same unkeyed BLAKE2b-512 as libsodium's generic hash, through OpenSSL, whose
        // implementation hashes a large package about three times as fast.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
            return Error{ErrorKind::Internal, "BLAKE2b-512 is not available"};
        std::vector<char> buffer(1 << 20);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read usually comes up short and sets the stream's fail state although it
            // delivered bytes, so the count decides and not the stream. A file of 2.5 MiB is
            // hashed in pieces of 1, 1 and 0.5 MiB.
            if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        message.resize(64);
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx.get(), message.data(), &length) != 1 || length != 64)
            return Error{ErrorKind::Internal, "BLAKE2b-512 failed"};
    } else {
        message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A read error ends the hashing loop just as the end of the file does. Without this check it
    // would be reported as a package that does not match.
    if (in.bad()) return Error{ErrorKind::Io, fmt::format("read '{}' for the signature check", file.string())};

    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return invalid("update signature: the package does not match its signature");
    // The signed bytes are the 64 of the signature followed directly by the comment, without
    // prefix or newline: a 20-byte comment makes 84.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return invalid("update signature: the trusted comment does not match its signature");
    return {};
}

}  // namespace ql::platform::updater
