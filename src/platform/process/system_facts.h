#pragma once
// Facts about the machine and the process, read from the kernel and the processor.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ql::platform {

struct CpuIdentity {
    std::string vendor;          // leaf 0, trimmed
    std::string brand;           // leaves 0x80000002..4, trimmed
    std::uint32_t max_standard_leaf = 0;
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf7_ebx = 0;  // 0 when leaf 7 is not available
    std::uint32_t leaf7_ecx = 0;
};

CpuIdentity read_cpu_identity();
unsigned logical_processor_count();
// Current clock of the first logical processor in MHz; 0 when unknown.
std::uint64_t current_cpu_mhz();
std::uint64_t total_memory_bytes();
std::optional<std::string> host_name();

// The per-user data folder: $XDG_DATA_HOME when absolute, else ~/.local/share; none
// without either.
std::optional<std::filesystem::path> user_data_home();
// The per-user state folder (logs, histories): $XDG_STATE_HOME when absolute, else
// ~/.local/state; none without either.
std::optional<std::filesystem::path> user_state_home();

// Path of the running executable, if the system tells it.
std::optional<std::filesystem::path> executable_path();

// Sets an environment variable for this process and its future children.
void set_env(const char* name, const std::string& value);
// The variable's value if set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);

// Appends whole lines to a file descriptor; safe from a signal handler.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens for appending, creating when missing. Returns the system's error text on failure.
    static std::optional<AppendFile> open(const std::filesystem::path& path, std::string& error);

    bool write_all(std::string_view bytes) const;
    int fd() const { return fd_; }

private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Writes to standard error; errors ignored.
void write_stderr(std::string_view bytes);
bool stderr_is_terminal();

}  // namespace ql::platform

namespace ql::platform {
// Appends bytes to the file at path, creating it (0644). Async-signal-safe. False on failure.
bool append_raw(const char* path, const char* data, std::size_t size);
// Writes to a descriptor; async-signal-safe; errors ignored.
void write_fd(int fd, const char* data, std::size_t size);
}  // namespace ql::platform
