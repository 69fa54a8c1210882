#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ql::config {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;

    // Throws std::invalid_argument when the text is not "MAJOR.MINOR.PATCH[-pre][+build]".
    static SemanticVersion parse(std::string_view text);
    std::string to_string() const;
};

}  // namespace ql::config
