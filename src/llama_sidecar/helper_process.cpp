#include "llama_sidecar/helper_process.h"

#include <thread>

#include "common/log.h"
#include "platform_base/threads/thread_name.h"
#include "shared/text_utils.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::llama_sidecar {
namespace {

constexpr const char* LOG_TARGET = "app_lib::llama_sidecar";

bool worth_logging(std::string_view line) {
    for (const char* key : {"llama-helper starting", "Model loaded successfully", "Tokenized prompt", "输出预算受限"})
        if (line.find(key) != std::string_view::npos) return true;
    std::string lower(line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("error") != std::string::npos;
}

// Drains until end of output or a read failure. A line that is not UTF-8 is kept with its
// bad bytes replaced: closing the pipe early would kill the helper with SIGPIPE on its next
// write, and the loaded model with it.
void llama_helper_stderr_reader(platform::process::PipeEnd pipe, std::shared_ptr<StderrTail> tail) {
    platform_base::threads::ensure_signal_stack();
    platform_base::threads::set_current_thread_name("llama-stderr");
    LineReader reader(std::move(pipe));
    for (;;) {
        auto line = reader.read_line();
        if (!line || !*line) break;
        std::string text = std::move(**line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        text = shared::utf8_lossy(text);
        if (worth_logging(text)) log_info(LOG_TARGET, "🦙 helper: {}", text);
        std::lock_guard lock(tail->mutex);
        append_to_tail(tail->text, text);
    }
    tail->finished = true;
}

}  // namespace

void append_to_tail(std::string& tail, std::string_view line, std::size_t limit) {
    tail.append(line);
    tail.push_back('\n');
    if (tail.size() <= limit) return;
    std::size_t cut = tail.size() - limit;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    tail.erase(0, cut);
}

Result<std::optional<std::string>> LineReader::read_line() {
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            return std::optional<std::string>(std::move(line));
        }
        char chunk[HELPER_READ_BUFFER];
        auto n = pipe_.read(chunk, sizeof chunk);
        if (!n) return std::move(n).error();
        if (*n == 0) {
            if (buffer_.empty()) return std::optional<std::string>{};
            return std::optional<std::string>(std::exchange(buffer_, {}));
        }
        buffer_.append(chunk, *n);
    }
}

HelperProcess& HelperProcess::operator=(HelperProcess&& o) noexcept {
    if (this != &o) {
        if (process) process->kill();
        stderr_reader = std::move(o.stderr_reader);  // joins ours: its output ended with the kill
        process = std::move(o.process);
        stdin_pipe = std::move(o.stdin_pipe);
        stdout_reader = std::move(o.stdout_reader);
        stderr_tail = std::move(o.stderr_tail);
    }
    return *this;
}

// The members go in reverse order: the reader is joined before the pipes close.
HelperProcess::~HelperProcess() {
    if (process) process->kill();
}

Result<HelperProcess> start_helper_process(const std::filesystem::path& helper_path) {
    auto child = platform::process::spawn_piped_child({.program = helper_path});
    if (!child) return std::move(child).error();
    HelperProcess h;
    h.process = child->process;
    h.stdin_pipe = std::move(child->stdin_pipe);
    h.stdout_reader = std::make_unique<LineReader>(std::move(child->stdout_pipe));
    h.stderr_tail = std::make_shared<StderrTail>();
    try {
        h.stderr_reader = std::jthread(llama_helper_stderr_reader, std::move(child->stderr_pipe), h.stderr_tail);
    } catch (const std::system_error& e) {
        // Without the reader the tail stays empty; the helper itself still works.
        log_warn(LOG_TARGET, "llama-helper stderr reader not started: {}", e.what());
        h.stderr_tail->finished = true;
    }
    return h;
}

}  // namespace ql::llama_sidecar
