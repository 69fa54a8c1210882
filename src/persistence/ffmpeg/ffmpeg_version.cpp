/*
 * Starts ffmpeg with `-version` under a time limit and turns the outcome into a yes/no answer or a
 * version string. Both questions go through one runner, which resolves the program, spawns it, and
 * has a watchdog thread and a stderr thread work beside the calling thread that reads stdout. The
 * caller's callback sees stdout first; the runner then empties both pipes before it waits for the
 * exit. The overloads without arguments take the current search places and the default limit.
 */
#include "persistence/ffmpeg/ffmpeg_version.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "persistence/ffmpeg/ffmpeg_output_parser.h"
#include "platform/process/executable_search.h"
#include "platform/process/piped_child.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::process;

struct BoundedRun {
    // Stays at its default when `timed_out` is set, so callers test `timed_out` before they look
    // at it.
    proc::ExitStatus status{};
    bool timed_out = false;
};

// Reads and discards until end of output or a read error, so the child can't block on a full pipe.
void drain(proc::PipeEnd& pipe) {
    char buf[4096];
    for (;;) {
        auto n = pipe.read(buf, sizeof buf);
        if (!n || *n == 0) return;
    }
}

// Runs `program -version`, hands its standard output to `read_stdout` and kills it once the
// limit has passed. A bare program name is looked up over the PATH of `places`.
Result<BoundedRun> run_version_child(const FfmpegSearchPlaces& places, std::chrono::milliseconds limit,
                                     const std::function<void(proc::PipeEnd&)>& read_stdout) {
    fs::path program = ffmpeg_program_path(places);
    if (!program.has_parent_path()) {
        auto found = proc::find_executable_in_path(program.string(), places.path_env, places.home);
        if (!found) return Error{ErrorKind::Process, std::make_error_code(std::errc::no_such_file_or_directory).message()};
        program = *found;
    }
    auto child = proc::spawn_piped_child({program, {"-version"}});
    if (!child) return std::move(child).error();
    child->stdin_pipe.close();
    const auto process = child->process;

    // Declared before the watchdog: on leaving the scope the thread is joined before the flag it
    // writes goes away.
    std::atomic<bool> timed_out{false};
    std::jthread watchdog([process, limit, &timed_out](std::stop_token stop) {
        platform_base::threads::ensure_signal_stack();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is false throughout, so a spurious wakeup doesn't end the wait; a stop
        // request or the limit does.
        cv.wait_for(lock, stop, limit, [] { return false; });
        if (stop.stop_requested()) return;
        timed_out = true;
        process->kill();
    });
    // Needs its own thread: a child stuck writing to a full stderr would never finish the stdout
    // being read here.
    std::jthread err_drain([&child] {
        platform_base::threads::ensure_signal_stack();
        drain(child->stderr_pipe);
    });
    read_stdout(child->stdout_pipe);
    // The callback may return early or read nothing, so the rest is emptied here.
    drain(child->stdout_pipe);
    err_drain.join();

    // The watchdog ends the child at the limit at the latest, so this wait is bounded too.
    auto status = process->wait_for(limit + std::chrono::seconds(5));
    // Without the stop, the join would last until the limit; after the join `timed_out` can no
    // longer change.
    watchdog.request_stop();
    watchdog.join();
    if (!status) return std::move(status).error();
    // An empty status means the child was still running after the wait, 15 s for a 10 s limit;
    // that counts as a timeout too.
    if (!*status || timed_out) {
        process->kill();
        return BoundedRun{{}, true};
    }
    return BoundedRun{**status, false};
}

Error timeout_error(std::chrono::milliseconds limit) {
    return Error{ErrorKind::Timeout, fmt::format("ffmpeg -version did not end within {} ms", limit.count())};
}

}  // namespace

fs::path ffmpeg_program_path(const FfmpegSearchPlaces& places) {
    if (places.executable_dir) {
        const auto beside = *places.executable_dir / FFMPEG_EXECUTABLE;
        std::error_code ec;
        // A failed check counts as absent and falls through to the bare name.
        if (fs::exists(beside, ec)) return beside;
    }
    return fs::path(FFMPEG_EXECUTABLE);
}

fs::path ffmpeg_program_path() { return ffmpeg_program_path(current_search_places()); }

bool ffmpeg_runs(const FfmpegSearchPlaces& places, std::chrono::milliseconds limit) {
    auto run = run_version_child(places, limit, [](proc::PipeEnd&) {});
    return run && !run->timed_out && run->status.term_signal == 0 && run->status.exit_code == 0;
}

bool ffmpeg_runs() { return ffmpeg_runs(current_search_places()); }

Result<std::string> query_ffmpeg_version(const FfmpegSearchPlaces& places, std::chrono::milliseconds limit) {
    std::optional<std::string> version;
    auto run = run_version_child(places, limit, [&version](proc::PipeEnd& out) {
        FfmpegOutputParser parser([&out](char* buf, std::size_t size) { return out.read(buf, size); });
        for (;;) {
            auto event = parser.next_event();
            // A read error or an unexpected line ends the reading; what was found stays.
            if (!event || std::holds_alternative<ffmpeg_event::EndOfOutput>(*event)) return;
            // A later version event replaces an earlier one.
            if (auto* v = std::get_if<ffmpeg_event::Version>(&*event)) version = std::move(v->version);
        }
    });
    if (!run) return std::move(run).error();
    if (run->timed_out) return timeout_error(limit);
    // A version already read is dropped when the child ends badly.
    if (run->status.term_signal != 0 || run->status.exit_code != 0)
        return Error{ErrorKind::Process, "ffmpeg -version exited with non-zero status"};
    if (!version) return Error{ErrorKind::Process, "Failed to parse ffmpeg version"};
    return *version;
}

Result<std::string> query_ffmpeg_version() { return query_ffmpeg_version(current_search_places()); }

}  // namespace ql::persistence
