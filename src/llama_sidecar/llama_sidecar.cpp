/*
 * Runs generate requests one at a time against a single child process that is kept between
 * requests. llama_generate takes helper_lock, reuses or starts the process, and an Exchange writes
 * one line and then loops over the reply lines, passing tokens to the callback and turning load
 * reports into events and the resident name. A failed exchange empties the slot, so the next
 * request starts a fresh process. A watcher thread notices when an idle process has ended.
 * stop_llama_helper reaches a busy process through `live` without waiting for helper_lock first,
 * while shutdown_llama_helper gives up if that lock is taken.
 */
#include "llama_sidecar/llama_sidecar.h"

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "common/message_keys.h"
#include "llama_sidecar/helper_process.h"
#include "platform/process/bundle_paths.h"
#include "platform/process/system_facts.h"
#include "platform_base/threads/thread_name.h"
#include "shared/text_utils.h"
#include "llama_sidecar/model_loading_events.h"
#include "model_download/models_directory.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::llama_sidecar {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr const char* LOG_TARGET = "app_lib::llama_sidecar";
constexpr const char* TARGET_TRIPLE = "x86_64-unknown-linux-gnu";
constexpr const char* EXE_SUFFIX = "";
constexpr std::chrono::milliseconds EXIT_TEXT_WAIT{1500};
constexpr std::chrono::milliseconds STDERR_FINISH_WAIT{250};
constexpr std::chrono::milliseconds STDERR_FINISH_POLL{10};
constexpr std::string_view SHUTDOWN_LINE = "{\"type\":\"shutdown\"}\n";

// Process-wide. Destroyed at the end of the process, after the exit has stopped the helper
// and joined its watcher (shutdown_llama_helper).
struct Sidecar {
    std::mutex helper_lock;  // guards `slot`; held for a whole request
    // Can hold a process that has already ended, until the watcher or the next request looks at
    // it.
    std::optional<HelperProcess> slot;
    std::mutex resident_lock;  // after helper_lock, never before
    // Set when a load reports "done". Whoever reports the unload takes the name out under the
    // lock, so the event is not sent twice.
    std::optional<std::string> resident;
    // The running process, reachable without helper_lock so a stop can kill a busy helper.
    std::mutex live_lock;
    // Shares ownership with the slot's record, so the handle stays valid for a kill while another
    // thread empties the slot.
    std::shared_ptr<platform::process::ProcessHandle> live;
    // Stops under way. A process published after a stop looked for one is killed by its
    // starter, so a stop that lands while a helper is starting still ends that request.
    std::atomic<int> stopping{0};
    // Watches an idle helper for its exit; one per started helper, replaced (stopped and
    // joined) by the next. Guarded by helper_lock; it takes that lock only with try_lock.
    std::jthread watcher;
};

// Built on first use. Initialisation of a local static is thread-safe, so requests, stops and the
// watcher can call this from their own threads.
Sidecar& sidecar() {
    static Sidecar s;
    return s;
}

void set_live(std::shared_ptr<platform::process::ProcessHandle> handle) {
    auto& s = sidecar();
    std::lock_guard lock(s.live_lock);
    s.live = std::move(handle);
}

// Empties the slot (the record's drop kills the process); caller holds helper_lock.
void drop_slot() {
    sidecar().slot.reset();
    set_live(nullptr);
}

// The status may not be ready at the moment the output ends, so this waits up to 1.5 s for it. A
// failed wait and a process that is still alive each give their own text instead of an error.
std::string llama_helper_exit_text(platform::process::ProcessHandle& process) {
    auto status = process.wait_for(EXIT_TEXT_WAIT);
    if (!status) return fmt::format("exit=unknown({})", status.error().message);
    if (!*status) return "exit=still-running";
    return platform::process::exit_status_text(**status);
}

// A missing key and a value of another type both give nullopt, so a reply with "text": 5 reads as
// having no text instead of making get throw.
std::optional<std::string> string_member(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Takes 12 but not -1, 12.5 or "12"; those leave elapsed_ms out of the event.
std::optional<std::uint64_t> elapsed_member(const json& j) {
    auto it = j.find("elapsed_ms");
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// Ends when told to stop, when the slot is empty, or after reporting one exit. It does nothing
// about a helper that dies during a request, because the read loop of that request sees the output
// end.
void llama_helper_exit_watcher(std::stop_token stop) {
    platform_base::threads::ensure_signal_stack();
    platform_base::threads::set_current_thread_name("llama-watch");
    auto& s = sidecar();
    std::mutex pause_mutex;
    std::condition_variable_any pause;
    for (;;) {
        {
            std::unique_lock pause_lock(pause_mutex);
            // The predicate is constantly false, so only the timeout or the stop token ends the
            // wait, and a stop does not have to sit out the 2 s. Both cases return false, hence
            // the separate stop_requested test.
            if (pause.wait_for(pause_lock, stop, EXIT_WATCH_INTERVAL, [] { return false; }) || stop.stop_requested())
                return;
        }
        // A blocking lock here would deadlock: llama_generate and shutdown_llama_helper join this
        // thread while they hold helper_lock.
        std::unique_lock lock(s.helper_lock, std::try_to_lock);
        if (!lock.owns_lock()) continue;  // a request is running
        if (!s.slot) return;
        auto ended = s.slot->process->try_wait();
        // Only a successful check that finds no exit counts as still running; a failed check falls
        // through and is handled like an exit.
        if (ended && !*ended) continue;
        // Read before drop_slot, which destroys the record that holds the process.
        const std::string status = llama_helper_exit_text(*s.slot->process);
        drop_slot();
        std::optional<std::string> model;
        {
            std::lock_guard resident(s.resident_lock);
            model = std::exchange(s.resident, std::nullopt);
        }
        if (model) {
            log_info(LOG_TARGET, "llama-helper 已退出 status={}，模型 {} 随进程卸载", status, *model);
            llama_sidecar::emit_model_loading(*model, "unloaded", std::nullopt, std::string("idle"));
        } else {
            log_info(LOG_TARGET, "llama-helper 已退出 status={}（无驻留模型）", status);
        }
        return;
    }
}

// One request against the helper in the slot; caller holds helper_lock.
struct Exchange {
    // References, so an Exchange must not outlive the slot's record or the callback;
    // llama_generate empties the slot only after run has returned.
    HelperProcess& helper;
    const TokenCallback& on_token;
    // The model whose load has reported "start" and nothing later; any other phase clears it.
    std::optional<std::string> pending_load;

    // With A resident, a "start" for B sends "unloaded"/"swap" for A and then "start" for B, and
    // "done" makes B resident. A "start" for A itself sends no swap. Phases other than these two
    // clear the pending load and leave the resident name alone.
    void track_model(const json& reply) {
        const std::string model = llama_model_name(string_member(reply, "model_path").value_or(""));
        const std::string phase = string_member(reply, "phase").value_or("");
        auto& s = sidecar();
        if (phase == "start") {
            pending_load = model;
            std::lock_guard lock(s.resident_lock);
            if (s.resident && *s.resident != model) {
                llama_sidecar::emit_model_loading(*s.resident, "unloaded", std::nullopt, std::string("swap"));
                s.resident.reset();
            }
        } else {
            pending_load.reset();
            if (phase == "done") {
                std::lock_guard lock(s.resident_lock);
                s.resident = model;
            }
        }
        llama_sidecar::emit_model_loading(model, phase, elapsed_member(reply), string_member(reply, "message"));
    }

    // Reached when the output ends before a final reply. The log gets the stderr text on one line,
    // while the returned error keeps its line breaks.
    Result<std::string> unexpected_exit() {
        const std::string status = llama_helper_exit_text(*helper.process);
        const auto until = std::chrono::steady_clock::now() + STDERR_FINISH_WAIT;
        // Standard output can end before the last stderr text has been collected. This polls every
        // 10 ms for at most 250 ms, then uses whatever has arrived.
        while (!helper.stderr_tail->finished && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(STDERR_FINISH_POLL);
        std::string tail;
        {
            std::lock_guard lock(helper.stderr_tail->mutex);
            tail = helper.stderr_tail->text;
        }
        std::string one_line(shared::trim_unicode_whitespace(tail));
        // The step of 3 skips the separator just inserted: "a\nb" becomes "a | b" and the search
        // goes on at "b".
        for (std::size_t at = 0; (at = one_line.find('\n', at)) != std::string::npos; at += 3)
            one_line.replace(at, 1, " | ");
        log_warn(LOG_TARGET, "🦙 llama-helper 生成中退出 status={} stderr_tail={}", status, one_line);
        return keyed_error(ErrorKind::Process, message_keys::HELPER_EXITED, {{"error", status}, {"message", tail}});
    }

    // Ends with "response" or "error"; a pending load fails with an "error" event there.
    Result<std::string> run(const LlamaGenerateRequest& request) {
        // A reused helper can die between the check in llama_generate and this write, so a failure
        // here is an ordinary outcome.
        if (auto w = helper.stdin_pipe.write_all(llama_request_line(request)); !w)
            return keyed_error(ErrorKind::Process, message_keys::HELPER_WRITE_FAILED, {{"error", w.error()}});
        for (;;) {
            auto line = helper.stdout_reader->read_line();
            if (!line) return keyed_error(ErrorKind::Process, message_keys::HELPER_READ_FAILED, {{"error", line.error()}});
            // An empty optional is the end of the output, as opposed to a failed read above.
            if (!*line) return unexpected_exit();
            // The lossy conversion changes a line only when it holds invalid bytes, so any
            // difference means the line was not UTF-8.
            if (shared::utf8_lossy(**line) != **line)
                return keyed_error(ErrorKind::Process, message_keys::HELPER_READ_FAILED, {{"error", "stream did not contain valid UTF-8"}});
            json reply;
            // Depth is tested on the raw text, before a tree is built from it.
            if (ql::json::nests_deeper_than(**line))
                return keyed_error(ErrorKind::Process, message_keys::HELPER_BAD_DATA, {{"error", std::string(ql::json::too_deep_reason())}});
            try {
                reply = json::parse(shared::trim_unicode_whitespace(**line));
            } catch (const json::exception& e) {
                return keyed_error(ErrorKind::Process, message_keys::HELPER_BAD_DATA, {{"error", e.what()}});
            }
            // Valid JSON that is not an object, such as [] or 3, gets no type and ends in the
            // unknown-message branch.
            const auto type = reply.is_object() ? string_member(reply, "type") : std::nullopt;
            if (type == "token") {
                // Calling an empty std::function would throw, and the callback is optional.
                if (on_token) on_token(string_member(reply, "text").value_or(""));
            } else if (type == "model-loading") {
                track_model(reply);
            } else if (type == "error") {
                report_failed_load();
                return keyed_error(ErrorKind::Process, message_keys::HELPER_ERROR,
                                   {{"error", string_member(reply, "message").value_or("未知错误")}});
            } else if (type == "response") {
                // A "response" can still carry a failure: a non-empty "error" wins over "text",
                // while an empty one counts as success.
                if (auto error = string_member(reply, "error"); error && !error->empty()) {
                    report_failed_load();
                    return keyed_error(ErrorKind::Process, message_keys::HELPER_GENERATE_FAILED, {{"error", *error}});
                }
                return string_member(reply, "text").value_or("");
            } else {
                return keyed_error(ErrorKind::Process, message_keys::HELPER_UNKNOWN_MESSAGE, {{"message", ql::json::debug_optional(type)}});
            }
        }
    }

    // Closes the event sequence of a load that got no further than "start"; with no load pending
    // it sends nothing.
    void report_failed_load() {
        if (pending_load) llama_sidecar::emit_model_loading(*pending_load, "error");
    }
};

}  // namespace

std::string llama_helper_long_name() { return fmt::format("llama-helper-{}{}", TARGET_TRIPLE, EXE_SUFFIX); }
std::string llama_helper_short_name() { return fmt::format("llama-helper{}", EXE_SUFFIX); }

std::optional<fs::path> locate_llama_helper() {
    const std::string long_name = llama_helper_long_name();
    const std::string short_name = llama_helper_short_name();
    std::vector<fs::path> candidates;
    const auto exe = platform::executable_path();
    // Without a known executable path the candidate list stays empty and the result is nullopt.
    const std::optional<fs::path> dir = exe ? std::optional(exe->parent_path()) : std::nullopt;
    if (dir) {
        candidates.push_back(platform::process::private_lib_dir_of(*dir) / long_name);
        candidates.push_back(*dir / long_name);
        candidates.push_back(*dir / "binaries" / long_name);
        candidates.push_back(*dir / short_name);
    }
    for (const auto& c : candidates) {
        std::error_code ec;
        // The error_code overload makes a missing or unreadable candidate count as false instead
        // of throwing, so the search moves on.
        if (fs::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

std::optional<fs::path> find_gguf_model(const std::string& model_folder_name) {
    std::error_code ec;
    fs::directory_iterator it(model_download::current_models_dir() / model_folder_name, ec);
    if (ec) return std::nullopt;
    // increment(ec) reports a failed directory read through ec, where ++ would throw.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        if (it->path().extension() == ".gguf") return it->path();
    }
    return std::nullopt;
}

Result<std::string> llama_generate(const fs::path& helper_path, const LlamaGenerateRequest& request,
                                   const TokenCallback& on_token) {
    auto& s = sidecar();
    std::lock_guard lock(s.helper_lock);
    bool running = false;
    if (s.slot) {
        auto ended = s.slot->process->try_wait();
        // A failed check counts as not running, so a new process takes the place of the old one.
        running = ended && !*ended;
    }
    if (!running) {
        auto started = start_helper_process(helper_path);
        if (!started)
            return keyed_error(ErrorKind::Process, message_keys::HELPER_START_FAILED, {{"path", helper_path.string()}, {"error", started.error()}});
        log_info(LOG_TARGET, "🦙 llama-helper 已启动 pid={} exe={}", started->process->pid(), helper_path.string());
        s.slot = std::move(*started);
        // Publish first, then read `stopping`. stop_llama_helper raises the count before it looks
        // at `live`, so whichever side comes second sees the other and kills the process; swapping
        // these two steps would open a gap.
        set_live(s.slot->process);
        if (s.stopping.load() > 0) s.slot->process->kill();
        try {
            // The assignment stops and joins the previous watcher while helper_lock is held. The
            // new thread sleeps one interval before its first look.
            s.watcher = std::jthread(llama_helper_exit_watcher);
        } catch (const std::system_error& e) {
            // Requests still notice an exit; only the idle "unloaded" report is lost.
            log_warn(LOG_TARGET, "llama-helper exit watcher not started: {}", e.what());
        }
    }
    Exchange exchange{*s.slot, on_token, std::nullopt};
    auto result = exchange.run(request);
    // The process is not kept after any failed exchange, an "error" reply included. After a bad
    // line, output still in the pipe could otherwise be read as the answer to the next request.
    if (!result) {
        drop_slot();
        std::lock_guard resident(s.resident_lock);
        s.resident.reset();
    }
    return result;
}

void stop_llama_helper() {
    auto& s = sidecar();
    // Taken before the kill: an interrupted request clears the resident model without an
    // event, and the page must still learn that the model left memory.
    std::optional<std::string> model;
    {
        // Released before helper_lock is requested below, since holding it across that would
        // reverse the lock order.
        std::lock_guard lock(s.resident_lock);
        model = std::exchange(s.resident, std::nullopt);
    }
    ++s.stopping;
    {
        std::lock_guard lock(s.live_lock);
        if (s.live) s.live->kill();
    }
    {
        // Waits until an interrupted request has let go. That request has then emptied the slot
        // itself, and drop_slot on an empty slot is harmless.
        std::lock_guard lock(s.helper_lock);
        drop_slot();
    }
    // Lowered only after helper_lock was obtained, so a request that was starting a helper in the
    // meantime still saw the count above zero.
    --s.stopping;
    if (model) llama_sidecar::emit_model_loading(*model, "unloaded", std::nullopt, std::string("manual"));
}

void shutdown_llama_helper() {
    auto& s = sidecar();
    std::unique_lock lock(s.helper_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // The watcher only ever tries the lock, so it ends while this holds it.
    if (s.watcher.joinable()) {
        s.watcher.request_stop();
        s.watcher.join();
    }
    if (!s.slot) return;
    (void)s.slot->stdin_pipe.write_all(SHUTDOWN_LINE);
    s.slot->process->kill();
    drop_slot();
}

}  // namespace ql::llama_sidecar
