#pragma once
// The embedded front end behind a lookup: decompresses an entry on every request (never
// cached) and hands out the script hashes a document's policy needs. Read-only and shared.
// The compressed bytes need not stay resident between requests: a release function, once
// installed, is handed the pages each read went through.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"

namespace ql::assets {

struct StoredAsset {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

// Lets go of the memory [data, data + bytes) of the table's blob: its whole pages only, and
// reading them again must give the same bytes. Called from any thread that reads an asset.
using ReleaseStoredPages = void (*)(const void* data, std::size_t bytes) noexcept;

class AssetSource {
public:
    explicit AssetSource(const AssetTable& table = embedded_asset_table) : table_(&table) {}

    // Before the source is shared with other threads.
    void release_pages_after_reads(ReleaseStoredPages release) { release_ = release; }

    // The decompressed content, or nothing when the key is absent or does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    // Every key with its stored bytes, in table order.
    std::vector<StoredAsset> iterate() const;
    // The script-file hashes followed by the document's own inline-script hashes.
    std::vector<std::string_view> hashes(std::string_view document_key) const;

    std::size_t size() const { return table_->keys.size(); }

private:
    void release_stored(std::span<const unsigned char> stream) const;

    const AssetTable* table_;
    ReleaseStoredPages release_ = nullptr;
};

// Decompresses one brotli stream in steps of 4,096 bytes; nothing on a corrupt stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace ql::assets
