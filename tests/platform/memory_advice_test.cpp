#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string_view>

#include <onnxruntime_c_api.h>

#include "platform/process/memory_advice.h"

namespace ql::platform {
namespace {

constexpr std::size_t ADVISED_PAGE = 4096;
// A fault maps the cached pages around it too, up to 64 KiB aligned to 64 KiB (the kernel's
// default fault-around): the test's pages fill such a block, so only their own reads map them.
constexpr std::size_t FAULT_AROUND_BLOCK = 65536;
using NumberedPages = std::array<unsigned char, FAULT_AROUND_BLOCK>;

constexpr NumberedPages numbered_pages() {
    NumberedPages bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(1 + i / ADVISED_PAGE * 7 + i % 5);
    return bytes;
}

// Constant data of the test program: read-only pages of its file.
alignas(FAULT_AROUND_BLOCK) constexpr NumberedPages CONSTANT_PAGES = numbered_pages();
// Relocated at load: its page is the process's own copy, which the file does not hold.
const char* const RELOCATED_NAMES[] = {"first", "second", "third"};

// Whether this process maps the page at `at` now (the present bit of /proc/self/pagemap).
bool page_mapped(const void* at) {
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint64_t entry = 0;
    const auto offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at) / ADVISED_PAGE * sizeof entry);
    const bool read = ::pread(fd, &entry, sizeof entry, offset) == static_cast<ssize_t>(sizeof entry);
    ::close(fd);
    return read && (entry >> 63) != 0;
}

unsigned touch_each_line(const unsigned char* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; i += 64) sum += *static_cast<const volatile unsigned char*>(bytes + i);
    return sum;
}

bool pages_as_built(const unsigned char* bytes) {
    const auto expected = numbered_pages();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (static_cast<const volatile unsigned char*>(bytes)[i] != expected[i]) return false;
    return true;
}

TEST(ReleaseReadOnlyFilePages, OnlyTheWholePagesInsideTheRangeLeaveAndReadBackUnchanged) {
    ASSERT_EQ(::sysconf(_SC_PAGESIZE), static_cast<long>(ADVISED_PAGE));
    const unsigned char* pages = CONSTANT_PAGES.data();
    touch_each_line(pages, CONSTANT_PAGES.size());
    ASSERT_TRUE(page_mapped(pages) && page_mapped(pages + ADVISED_PAGE) && page_mapped(pages + 2 * ADVISED_PAGE));

    // From inside the first page to inside the third: only the second lies wholly within.
    release_read_only_file_pages(pages + 1, 2 * ADVISED_PAGE);
    EXPECT_TRUE(page_mapped(pages));
    EXPECT_FALSE(page_mapped(pages + ADVISED_PAGE));
    EXPECT_TRUE(page_mapped(pages + 2 * ADVISED_PAGE));
    // Less than a page releases nothing.
    release_read_only_file_pages(pages + 2 * ADVISED_PAGE + 1, ADVISED_PAGE - 2);
    EXPECT_TRUE(page_mapped(pages + 2 * ADVISED_PAGE));

    EXPECT_TRUE(pages_as_built(pages));
}

TEST(ReleaseProgramFilePages, ConstantDataAndShippedCodeComeBackAndRelocatedDataStays) {
    const unsigned char* pages = CONSTANT_PAGES.data();
    touch_each_line(pages, CONSTANT_PAGES.size());
    volatile std::size_t second = 1;  // read from memory, not folded at build time
    ASSERT_EQ(std::string_view(RELOCATED_NAMES[second]), "second");
    // Code of a library in the program's own lib folder, which nothing else here runs.
    const void* shipped_code = reinterpret_cast<const void*>(&OrtGetApiBase);
    Dl_info where{};
    ASSERT_NE(::dladdr(shipped_code, &where), 0);
    ASSERT_NE(std::string_view(where.dli_fname).find("/lib/libonnxruntime.so"), std::string_view::npos);
    const OrtApiBase* api = OrtGetApiBase();
    ASSERT_TRUE(api);
    ASSERT_TRUE(page_mapped(shipped_code));

    release_program_file_pages();

    EXPECT_FALSE(page_mapped(pages + ADVISED_PAGE));
    EXPECT_FALSE(page_mapped(shipped_code));
    EXPECT_TRUE(pages_as_built(pages));
    EXPECT_EQ(OrtGetApiBase(), api);
    // A page with a copy of its own is left alone: from the file it would come back without
    // its relocations.
    EXPECT_TRUE(page_mapped(&RELOCATED_NAMES[second]));
    EXPECT_EQ(std::string_view(RELOCATED_NAMES[second]), "second");
}

}  // namespace
}  // namespace ql::platform
