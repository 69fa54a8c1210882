/*
 * Mounts a tmpfs of a chosen size on a folder, eats its free space with one filler file and
 * detaches it with the handle. An object exists only after a successful mount, so the destructor
 * has a mount to detach.
 */
#include "support/small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace ql::test {
namespace {
constexpr const char* FILLER_NAME = ".filler";
}  // namespace

std::unique_ptr<SmallDisk> SmallDisk::mount(const std::filesystem::path& folder, std::uint64_t bytes,
                                            std::string* why_not) {
    std::error_code ec;
    // The error is not looked at here: without the folder the mount below fails and gives the
    // reason.
    std::filesystem::create_directories(folder, ec);
    const auto options = fmt::format("size={},mode=0755", bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        if (why_not) *why_not = fmt::format("mount tmpfs on '{}': {}", folder.string(), std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<SmallDisk>(new SmallDisk(folder));
}

SmallDisk::~SmallDisk() {
    // Lazy: a child the test left behind may still hold a file open there.
    ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::free_bytes() const {
    std::error_code ec;
    const auto info = std::filesystem::space(folder_, ec);
    // Zero on an error also ends the loop in fill_leaving(), as 0 is not greater than `left`.
    return ec ? 0 : info.available;
}

void SmallDisk::fill_leaving(std::uint64_t left) {
    std::ofstream out(folder_ / FILLER_NAME, std::ios::binary | std::ios::app);
    const std::vector<char> block(4096, '\0');
    while (free_bytes() > left) {
        const auto n = std::min<std::uint64_t>(block.size(), free_bytes() - left);
        out.write(block.data(), static_cast<std::streamsize>(n));
        // Flushed each round, because free_bytes() cannot count bytes still in the stream's
        // buffer.
        out.flush();
        if (!out) break;
    }
}

bool SmallDisk::set_read_only(bool read_only) {
    // A remount sets the flags anew, so the two from mount() are repeated.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, nullptr) == 0;
}

void SmallDisk::empty_filler() {
    std::error_code ec;
    std::filesystem::remove(folder_ / FILLER_NAME, ec);
}

}  // namespace ql::test
