/*
 * Passes madvise hints for address ranges, either given by the caller or found by reading the
 * process's own mappings. The range functions round inward to whole pages, so bytes outside the
 * given block are not touched. release_program_file_pages instead takes entire mappings from
 * program_file_mappings and filters them by permissions and by their count of copied pages.
 * Results of madvise are ignored, since a refused hint leaves the memory as it was.
 */
#include "platform/process/memory_advice.h"

#include "platform/process/bundle_paths.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ql::platform {
namespace {

// Asked from the system once and kept. The masks below rely on a page size that is a power of two.
std::uintptr_t memory_page_size() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

struct ProgramFileMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool read_only_private = false;
    long own_pages_kb = 0;  // "Anonymous:": pages copied on write
};

// The program file and the libraries shipped with it: the files right in "lib" beside it or
// beside its folder, where its run path looks (not in the folders below, such as a system's
// /usr/lib/<arch>/ when the program lies in /usr/bin).
bool shipped_with_program(const std::string& path, const std::string& program,
                          const std::vector<std::string>& lib_folders) {
    // Paths are compared as text, so both sides must already be free of symbolic links. Each
    // folder ends in "/", which keeps "/opt/a/lib/" from matching "/opt/a/lib64/x.so".
    if (path == program) return true;
    for (const auto& folder : lib_folders)
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path.find('/', folder.size()) == std::string::npos)
            return true;
    return false;
}

// Their mappings, from /proc/self/smaps (each header line is followed by its counters).
std::vector<ProgramFileMapping> program_file_mappings() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    std::vector<ProgramFileMapping> found;
    // Without the program's path nothing can be matched, and an empty list makes the caller
    // release nothing.
    if (ec || program.empty()) return found;
    std::vector<std::string> lib_folders;
    for (const fs::path& folder : {program.parent_path() / "lib", program.parent_path().parent_path() / "lib",
                                   program.parent_path().parent_path() / process::INSTALLED_LIB_DIR}) {
        // The kernel lists mapped files by their resolved paths, so the folders are resolved as
        // well. weakly_canonical also accepts a folder that does not exist.
        const auto canonical = fs::weakly_canonical(folder, ec);
        if (!ec) lib_folders.push_back(canonical.string() + "/");
    }
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    // Tells whether the counter lines being read belong to the last entry of found. It stays true
    // only after an entry was added, which makes found.back() valid below.
    bool in_program = false;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first, perms, offset, device, inode, path;
        words >> first >> perms;
        // A header starts with an address range such as "7f10-7f20" followed by four permission
        // letters, while a counter line starts with a name ending in a colon.
        if (first.find('-') != std::string::npos && first.back() != ':' && perms.size() == 4) {
            words >> offset >> device >> inode;
            // Reads the rest of the line, because a path may contain spaces. A mapping without a
            // file leaves the path empty and is passed over.
            std::getline(words >> std::ws, path);
            in_program = shipped_with_program(path, program.string(), lib_folders);
            if (!in_program) continue;
            ProgramFileMapping m;
            unsigned long start = 0, end = 0;
            if (std::sscanf(first.c_str(), "%lx-%lx", &start, &end) != 2) {
                in_program = false;
                continue;
            }
            m.start = start;
            m.end = end;
            // For example "r--p" and "r-xp" qualify, while "rw-p" and "r--s" do not.
            m.read_only_private = perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p';
            found.push_back(m);
        } else if (in_program && first == "Anonymous:") {
            std::istringstream(line.substr(first.size())) >> found.back().own_pages_kb;
        }
    }
    return found;
}

}  // namespace

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (!data || bytes < HUGE_PAGE) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down. For 0x600000 bytes at 0x500000 the range is 0x600000 to
    // 0xA00000, two huge pages.
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    // A block of at least 2 MiB can still hold no aligned piece: 2 MiB at 0x100000 gives first =
    // last = 0x200000.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release_read_only_file_pages(const void* data, std::size_t bytes) noexcept {
    const std::uintptr_t page = memory_page_size();
    if (!data || page == 0) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounding inward matters more here than for a hint: a page shared with neighbouring writable
    // data would lose that data when dropped.
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void release_program_file_pages() noexcept {
    // Reading the list allocates memory and may throw, which would end the process if it left this
    // noexcept function.
    try {
        for (const auto& m : program_file_mappings())
            if (m.read_only_private && m.own_pages_kb == 0)
                (void)madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED);
    } catch (const std::exception&) {
        // Only a saving: without the list every page stays.
    }
}

}  // namespace ql::platform
