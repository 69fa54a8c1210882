#pragma once
// Installing an update package (a tar.gz of the install tree: bin/, lib/, …) over the
// application's own tree. The package is unpacked into a sibling staging folder (refusing
// "..", absolute paths, writes through links, devices and hard links, and bounded in entries
// and bytes), must hold bin/quorumlane, and is then swapped in by two renames; when the
// second fails the first is undone. The replaced tree is left beside it and removed at the
// next start.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::platform::updater {

// Written into the root of an installed tree by `cmake --install`: only such a tree is
// replaced by an update.
inline constexpr std::string_view INSTALL_MARKER = ".quorumlane-install";

struct UnpackLimits {
    std::uint64_t max_entries = 100'000;
    std::uint64_t max_bytes = 4ull << 30;
};

// The tree that holds the running program: the folder above bin/.
std::filesystem::path install_root_of(const std::filesystem::path& executable);

// Fails with a clear text unless `root` carries the install marker.
Result<void> check_install_root(const std::filesystem::path& root);

// Unpacks, checks and swaps `package` in for `root`. Returns the new executable's path.
Result<std::filesystem::path> install_package(const std::filesystem::path& package, const std::filesystem::path& root,
                                              const UnpackLimits& limits = {});

// Removes what an earlier update left beside `root` (the replaced tree, a broken staging
// folder). Never fails; blocking.
void remove_previous_install(const std::filesystem::path& root);

}  // namespace ql::platform::updater
