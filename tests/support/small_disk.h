#pragma once
// A real small disk for tests of a full disk: a tmpfs of a given size mounted on a folder
// (the tests run as root), unmounted when the handle goes. Filling it leaves a chosen number
// of bytes free, so a recording runs out of room while it writes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ql::test {

class SmallDisk {
public:
    // Mounts on `folder` (made when missing); nothing, with the reason, when mounting is not
    // allowed here.
    static std::unique_ptr<SmallDisk> mount(const std::filesystem::path& folder, std::uint64_t bytes,
                                            std::string* why_not = nullptr);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t free_bytes() const;
    // A filler file takes all but `left` bytes; empty_filler gives its room back.
    void fill_leaving(std::uint64_t left);
    void empty_filler();
    // Remounts it read-only (writes fail with EROFS, for root too) or writable again.
    bool set_read_only(bool read_only);

private:
    explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

}  // namespace ql::test
