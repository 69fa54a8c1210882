/*
 * Returns each path unchanged, and its text form goes through utf8_lossy to give UTF-8.
 */
#include "platform/process/short_path.h"

#include "shared/text_utils.h"

namespace ql::platform {

std::filesystem::path short_path(const std::filesystem::path& path) { return path; }

std::string short_path_string(const std::filesystem::path& path) { return shared::utf8_lossy(short_path(path).native()); }

}  // namespace ql::platform
