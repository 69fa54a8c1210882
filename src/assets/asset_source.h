#pragma once
// The embedded front end behind a lookup: decompresses an entry on every request (never
// cached) and hands out the script hashes a document's policy needs. Read-only and shared.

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

class AssetSource {
public:
    explicit AssetSource(const AssetTable& table = embedded_asset_table) : table_(&table) {}

    // The decompressed content, or nothing when the key is absent or does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    // Every key with its stored bytes, in table order.
    std::vector<StoredAsset> iterate() const;
    // The script-file hashes followed by the document's own inline-script hashes.
    std::vector<std::string_view> hashes(std::string_view document_key) const;

    std::size_t size() const { return table_->keys.size(); }

private:
    const AssetTable* table_;
};

// Decompresses one brotli stream in steps of 4,096 bytes; nothing on a corrupt stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace ql::assets
