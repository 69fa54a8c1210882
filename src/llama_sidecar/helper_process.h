#pragma once
// One running helper: its process handle, the pipes and the error-output tail.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.h"
#include "platform/process/piped_child.h"

namespace ql::llama_sidecar {

inline constexpr std::size_t HELPER_READ_BUFFER = 8192;
inline constexpr std::size_t STDERR_TAIL_LIMIT = 4000;  // bytes

// The error-output reader's state, shared with its thread.
struct StderrTail {
    std::mutex mutex;
    std::string text;                // at most STDERR_TAIL_LIMIT bytes, cut at a character boundary
    std::atomic<bool> finished{false};  // the reader thread has ended
};

// Appends `line` and "\n", then cuts the front while longer than `limit`: at the first
// character boundary at or after `limit` bytes before the end.
void append_to_tail(std::string& tail, std::string_view line, std::size_t limit = STDERR_TAIL_LIMIT);

// Buffered line reader over the helper's standard output; read-ahead carries over from
// one request to the next.
class LineReader {
public:
    explicit LineReader(platform::process::PipeEnd pipe) : pipe_(std::move(pipe)) {}
    // The next line with its "\n" (the last one may lack it); none at end of output.
    Result<std::optional<std::string>> read_line();

private:
    platform::process::PipeEnd pipe_;
    std::string buffer_;
};

struct HelperProcess {
    std::shared_ptr<platform::process::ProcessHandle> process;
    platform::process::PipeEnd stdin_pipe;
    std::unique_ptr<LineReader> stdout_reader;
    std::shared_ptr<StderrTail> stderr_tail;
    // Reads the error output until it ends, which the process's end brings about.
    std::jthread stderr_reader;

    HelperProcess() = default;
    HelperProcess(HelperProcess&&) = default;
    // Kills this one's process and joins its reader first, as the destructor does.
    HelperProcess& operator=(HelperProcess&& o) noexcept;
    // Kills the process (errors ignored), joins the error-output reader and closes the
    // pipes; the handle reaps it.
    ~HelperProcess();
};

// Starts the helper with three pipes and its error-output reader thread.
// Error: the system's text.
Result<HelperProcess> start_helper_process(const std::filesystem::path& helper_path);

}  // namespace ql::llama_sidecar
