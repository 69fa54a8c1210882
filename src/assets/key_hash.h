#pragma once
// The hash of an asset-table key, shared by the packer (which lays out the tables when the
// program is built) and the lookup. FNV-1a, 64 bits.

#include <cstdint>
#include <string_view>

namespace ql::assets {

constexpr std::uint64_t key_hash(std::string_view key) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace ql::assets
