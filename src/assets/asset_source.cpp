/*
 * Finds assets by key in the packed tables and decompresses them on demand. get() runs the key
 * through probe(), follows its stream index to the stored bytes, passes them to
 * brotli_decompress() and then offers the pages they lie on to the release function. hashes() uses
 * the same probe over the documents, while iterate() hands out the stored bytes still compressed.
 * The lookups are const and share one table, so the release function has to be set before other
 * threads use the object.
 */
#include "assets/asset_source.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <brotli/decode.h>

#include "assets/key_hash.h"

namespace ql::assets {
namespace {

constexpr std::size_t STEP = 4096;

using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Index of `key` in a list laid out by the packer's open addressing, if present.
template <class KeyOf>
std::optional<std::size_t> probe(std::span<const std::uint32_t> slots, std::string_view key, KeyOf key_of) {
    // Without this return an empty table would make size() - 1 wrap round and slots[at] read out
    // of range.
    if (slots.empty()) return std::nullopt;
    // The mask replaces a modulo because the size is a power of two: with 8 slots it is 7, and a
    // probe that starts at slot 7 goes on at 0.
    std::size_t mask = slots.size() - 1;
    // The loop has no bound of its own; it relies on the table being at most half full, so that an
    // empty slot ends the search for an absent key.
    for (std::size_t at = key_hash(key) & mask;; at = (at + 1) & mask) {
        std::uint32_t slot = slots[at];
        if (slot == 0) return std::nullopt;
        if (key_of(slot - 1) == key) return slot - 1;
    }
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
    DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    const uint8_t* next_in = stream.data();
    std::size_t consumed = 0;
    std::size_t avail_in = 0;
    uint8_t buffer[STEP];
    for (;;) {
        // Refills only when the decoder has used up the last step; a stream of 10,000 bytes goes
        // in as 4,096, 4,096 and 1,808.
        if (avail_in == 0 && consumed < stream.size()) {
            avail_in = std::min(STEP, stream.size() - consumed);
            next_in = stream.data() + consumed;
            consumed += avail_in;
        }
        uint8_t* next_out = buffer;
        std::size_t avail_out = STEP;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appended before the result is examined, because the call that reports success can also
        // deliver the last bytes.
        out.append(reinterpret_cast<const char*>(buffer), STEP - avail_out);
        // Input left over after the end of the brotli stream counts as a failure too.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 && consumed == stream.size() ? std::optional(out) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && consumed == stream.size())
            return std::nullopt;  // truncated
    }
}

std::optional<std::string> AssetSource::get(std::string_view key) const {
    auto index = probe(table_->key_slots, key, [&](std::size_t i) { return table_->keys[i]; });
    if (!index) return std::nullopt;
    const StoredStream& s = table_->streams[table_->key_streams[*index]];
    auto content = brotli_decompress({s.data, s.size});
    release_stored({s.data, s.size});
    return content;
}

void AssetSource::release_stored(std::span<const unsigned char> stream) const {
    const auto blob = table_->blob;
    if (!release_ || stream.empty() || blob.empty()) return;
    // Only a stream of the blob: the pages around it hold its neighbours and nothing else.
    const auto* const begin = blob.data();
    const auto* const end = begin + blob.size();
    // std::less orders pointers even when they belong to different arrays, where a plain <
    // promises nothing.
    if (std::less<>{}(stream.data(), begin) || std::less<>{}(end, stream.data() + stream.size())) return;
    // Rounds the start down and the end up to page bounds: a stream at offsets 5000 to 9000
    // releases 4096 to 12288, cut at the blob's end.
    const std::size_t from = static_cast<std::size_t>(stream.data() - begin) / BLOB_PAGE_BYTES * BLOB_PAGE_BYTES;
    const std::size_t to = std::min(blob.size(), (static_cast<std::size_t>(stream.data() + stream.size() - begin) +
                                                  BLOB_PAGE_BYTES - 1) / BLOB_PAGE_BYTES * BLOB_PAGE_BYTES);
    release_(begin + from, to - from);
}

std::vector<StoredAsset> AssetSource::iterate() const {
    std::vector<StoredAsset> out;
    out.reserve(table_->keys.size());
    for (std::size_t i = 0; i < table_->keys.size(); ++i) {
        const StoredStream& s = table_->streams[table_->key_streams[i]];
        out.push_back({table_->keys[i], {s.data, s.size}});
    }
    return out;
}

std::vector<std::string_view> AssetSource::hashes(std::string_view document_key) const {
    std::vector<std::string_view> out(table_->script_hashes.begin(), table_->script_hashes.end());
    auto doc = probe(table_->document_slots, document_key, [&](std::size_t i) { return table_->documents[i].key; });
    if (doc) {
        const DocumentHashes& d = table_->documents[*doc];
        auto own = table_->inline_hashes.subspan(d.first, d.count);
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

}  // namespace ql::assets
