#pragma once
// The error of a failed file call, as the file writers report it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "common/result.h"

namespace ql::platform_base::fs {

// "<op> '<path>': <reason>"; a missing file is NotFound, anything else Io.
inline Error os_error(std::string_view op, const std::filesystem::path& path, int err) {
    return Error{err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                 fmt::format("{} '{}': {}", op, path.string(), std::strerror(err))};
}

}  // namespace ql::platform_base::fs
