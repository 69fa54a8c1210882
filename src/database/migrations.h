#pragma once
// The schema migrations compiled into the program, in ascending version order.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ql::database {

using Checksum = std::array<unsigned char, 48>;  // SHA-384

struct EmbeddedMigration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;  // byte for byte as written, LF line ends
    Checksum checksum;
};

Checksum sha384(std::string_view bytes);

// Every embedded migration, ascending by version.
extern const std::span<const EmbeddedMigration> EMBEDDED_MIGRATIONS;

}  // namespace ql::database
