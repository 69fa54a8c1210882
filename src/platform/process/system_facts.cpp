/*
 * Answers questions about the machine and the process from CPUID, system calls, /proc, /sys and
 * environment variables, and writes raw bytes to descriptors. Each query stands alone and reports
 * failure through an empty optional, a zero or unfilled fields instead of throwing an error of its
 * own. The writers share write_all_fd, which repeats until all bytes are out or an error comes.
 */
#include "platform/process/system_facts.h"

#include <cpuid.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

namespace ql::platform {
namespace {

std::string trim(std::string s) {
    auto not_space = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\0'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
    // A reverse iterator's base() points one past its element, so the erase starts right after the
    // last kept character. A string of blanks is already empty by now.
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE2 shifted right by 4 is 0xE, so three bytes. A
        // continuation byte such as 0x80 cannot start a character and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is checked before the loop below reads the following bytes.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

}  // namespace

CpuIdentity read_cpu_identity() {
    CpuIdentity id;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return id;
    id.max_standard_leaf = a;
    char vendor[13] = {};
    // The vendor text comes in the register order EBX, EDX, ECX, and the thirteenth byte stays
    // zero to end the string.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    id.vendor = trim(vendor);
    if (__get_cpuid(1, &a, &b, &c, &d)) id.leaf1_ecx = c;
    // A leaf above the reported maximum returns unrelated data, and __cpuid_count does not check
    // this itself.
    if (id.max_standard_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        id.leaf7_ebx = b;
        id.leaf7_ecx = c;
    }
    // The brand text takes three leaves of 16 bytes, 48 in all plus the ending zero, and is read
    // only when the highest of them exists.
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002 + leaf, &a, &b, &c, &d);
            std::memcpy(brand + leaf * 16, &a, 4);
            std::memcpy(brand + leaf * 16 + 4, &b, 4);
            std::memcpy(brand + leaf * 16 + 8, &c, 4);
            std::memcpy(brand + leaf * 16 + 12, &d, 4);
        }
        id.brand = trim(brand);
    }
    return id;
}

unsigned logical_processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : std::thread::hardware_concurrency();
}

// The result is in whole MHz, or 0 when neither source gives a value. cpufreq counts in kHz, so
// 3600000 becomes 3600.
std::uint64_t current_cpu_mhz() {
    // cpufreq is the live clock where the kernel exposes it; /proc/cpuinfo otherwise.
    {
        std::ifstream f("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
        std::uint64_t khz = 0;
        if (f >> khz && khz > 0) return khz / 1000;
    }
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("cpu MHz", 0) == 0) {
            auto colon = line.find(':');
            if (colon == std::string::npos) break;
            // Takes the first processor listed, and the cast drops the fraction: 2400.9 becomes
            // 2400.
            return static_cast<std::uint64_t>(std::strtod(line.c_str() + colon + 1, nullptr));
        }
    }
    return 0;
}

std::uint64_t total_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    // totalram counts blocks of mem_unit bytes. It is widened before the multiplication so that
    // the product cannot overflow a 32-bit long.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::optional<std::string> host_name() {
    char buf[256] = {};
    // One byte less than the buffer is offered, because a name cut to fit may come without its
    // ending zero.
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
}

std::optional<std::filesystem::path> user_data_home() {
    // A relative or empty value is passed over in favour of the folder under HOME.
    if (auto xdg = env_utf8("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    if (auto home = env_utf8("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_state_home() {
    if (auto xdg = env_utf8("XDG_STATE_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    if (auto home = env_utf8("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local" / "state";
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// A value that is not UTF-8 is reported just like a variable that is not set.
std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}
AppendFile::AppendFile(AppendFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed before the new one is taken over, and the source is
        // left without one.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path, std::string& error) {
    // O_APPEND puts each write at the current end of the file even when others write to it too,
    // and O_CLOEXEC keeps the descriptor out of started programs.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return AppendFile(fd);
}

// Continues after partial writes and interruptions. False can mean that part of the bytes was
// written, and empty input succeeds without a write.
static bool write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool AppendFile::write_all(std::string_view bytes) const { return fd_ >= 0 && write_all_fd(fd_, bytes); }

void write_stderr(std::string_view bytes) { write_all_fd(STDERR_FILENO, bytes); }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace ql::platform

namespace ql::platform {

// Opens and closes the file for this one call and takes plain pointers, so it needs no AppendFile
// and builds no string.
bool append_raw(const char* path, const char* data, std::size_t size) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all_fd(fd, std::string_view(data, size));
    ::close(fd);
    return ok;
}

// A negative descriptor is ignored, and a failed write is not reported.
void write_fd(int fd, const char* data, std::size_t size) {
    if (fd >= 0) write_all_fd(fd, std::string_view(data, size));
}

}  // namespace ql::platform
