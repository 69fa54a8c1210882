#pragma once
// The read-only tables the asset packer generates when the program is built: every front-end
// file as one compressed stream (identical streams stored once), an open-addressing index over
// the keys, the script-file hashes and the inline-script hashes of each document.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ql::assets {

// The streams' bytes start on a multiple of this and fill a whole multiple of it, so the
// pages a stream lies on (at this size or any divisor of it) hold streams only.
inline constexpr std::size_t BLOB_PAGE_BYTES = 4096;

struct StoredStream {
    const unsigned char* data;
    std::size_t size;
};

struct DocumentHashes {
    std::string_view key;
    std::uint32_t first;  // index into AssetTable::inline_hashes
    std::uint32_t count;
};

struct AssetTable {
    std::span<const std::string_view> keys;      // table order (sorted by key)
    std::span<const std::uint32_t> key_streams;  // stream index of each key
    std::span<const StoredStream> streams;
    // Open addressing with linear probing over key_hash(); slot = key index + 1, 0 = empty.
    // The size is a power of two and at least twice the number of keys.
    std::span<const std::uint32_t> key_slots;
    // "'sha256-…'" of every script file, in key order.
    std::span<const std::string_view> script_hashes;
    std::span<const std::string_view> inline_hashes;
    std::span<const DocumentHashes> documents;
    std::span<const std::uint32_t> document_slots;  // as key_slots, over documents
    std::span<const unsigned char> blob;            // every stream, laid out as BLOB_PAGE_BYTES says
};

// The front end built into this program.
extern const AssetTable embedded_asset_table;

}  // namespace ql::assets
