#pragma once
// Installing an update package (a tar.gz of the install tree: bin/, lib/quorumlane/, …) over the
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

// Installed by `cmake --install` into the tree's data folder, relative to the tree's root (the
// prefix). An update replaces the whole tree, so only a marked tree that holds nothing but the
// application's own files is replaced: never a shared prefix such as /usr.
inline constexpr std::string_view INSTALL_MARKER = "share/quorumlane/.quorumlane-install";

struct UnpackLimits {
    std::uint64_t max_entries = 100'000;
    std::uint64_t max_bytes = 4ull << 30;
};

// The tree that holds the running program: the folder above bin/.
std::filesystem::path install_root_of(const std::filesystem::path& executable);

// Fails with a clear text unless `root` carries the install marker and every entry below it is
// one of the application's (its program, its folders under lib/, share/ and share/doc/, its
// desktop entry, metainfo and icons). Blocking: walks the tree, stopping at the first stranger.
Result<void> check_install_root(const std::filesystem::path& root);

// Unpacks, checks and swaps `package` in for `root`. Returns the new executable's path.
Result<std::filesystem::path> install_package(const std::filesystem::path& package, const std::filesystem::path& root,
                                              const UnpackLimits& limits = {});

// Removes what an earlier update left beside `root` (the replaced tree, a broken staging
// folder). Never fails; blocking.
void remove_previous_install(const std::filesystem::path& root);

}  // namespace ql::platform::updater
