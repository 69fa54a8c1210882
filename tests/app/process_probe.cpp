// A stand-in program for the process entry tests: the real entry, then a run step chosen by
// QL_PROBE_MODE instead of the application's run().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash_hook.h"
#include "app/process_entry.h"
#include "app/run.h"
#include "app/setup.h"
#include "common/log.h"
#include "runtime/tasks.h"
#include "shared/interface_language.h"
#include "shared/remote_service.h"
#include "shared/remote_switch.h"

namespace {

// Recurses until the thread's stack is gone (the end depth is never reached, but the compiler
// cannot know it); the frame's bytes are touched so none is skipped.
volatile int g_overflow_end_depth = -1;
int overflow_the_stack(int depth) {
    if (depth == g_overflow_end_depth) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return overflow_the_stack(depth + 1) + frame[0];
}

int probe_run() {
    ql::log::set_max_level(ql::log::LevelFilter::Info);  // as run() does first
    const std::string mode = std::getenv("QL_PROBE_MODE") ? std::getenv("QL_PROBE_MODE") : "";
    ql::log_debug("app_lib", "probe debug line");
    ql::log_info("app_lib", "probe info line");
    ql::log_warn("app_lib", "probe warn line");
    // As the page's language reaches the program once the page has loaded.
    if (const char* lang = std::getenv("QL_PROBE_LANG")) ql::shared::set_interface_language(lang);
    if (mode == "child-env") {
        // A child process started now must inherit the log-level variable.
        return std::system("printf '%s' \"$QUORUMLANE_LOG\" > \"$QL_PROBE_OUT\"") == 0 ? 0 : 2;
    }
    if (mode == "log-file-env") {
        return std::system("cd / && printf '%s' \"$APP_LOG_FILE\" > \"$QL_PROBE_OUT\"") == 0 ? 0 : 2;
    }
    if (mode == "worker-throw") {
        std::thread([] { throw std::runtime_error("worker boom"); }).join();
    }
    if (mode == "task-throw") {
        // A failed pool job is reported, and the process goes on.
        auto done = ql::runtime::spawn_with_result([] { throw std::runtime_error("task boom"); });
        try { done.get(); } catch (...) {}
        ql::runtime::spawn([] { throw std::runtime_error("task boom"); });
        ql::runtime::shutdown();
        return 0;
    }
    if (mode == "task-panic" || mode == "task-payload") {
        // Our own panic names its place; a payload without text gets the fixed text.
        if (mode == "task-panic") ql::runtime::spawn([] { throw ql::app::Panic("task panic"); });
        else ql::runtime::spawn([] { throw 42; });
        ql::runtime::shutdown();
        return 0;
    }
    if (mode == "segv") {
        // The address goes through a volatile so the optimiser cannot see the bad write.
        volatile std::uintptr_t address = 8;
        *reinterpret_cast<volatile int*>(address) = 1;
    }
    if (mode == "pool-stack-overflow") {
        // A stack overflow on a pool thread: only the thread's own signal stack lets the
        // handler run there.
        ql::runtime::spawn_with_result([] { return overflow_the_stack(0); }).get();
    }
    if (mode == "main-panic") throw ql::app::Panic("main boom");
    if (mode == "exit-job-cancelled" || mode == "exit-job-stuck") {
        // A long job holds the run's state by reference, as jobs hold the application handle.
        // The cancelled one ends on the exit's cancel; the stuck one ignores it and keeps
        // reading the state: the exit must leave without freeing it under the job.
        auto handle = std::make_unique<std::string>("application handle");
        const bool stuck = mode == "exit-job-stuck";
        struct Cancel {
            std::mutex m;
            std::condition_variable cv;
            bool raised = false;
        };
        auto cancel = std::make_shared<Cancel>();
        std::promise<void> started;
        auto running = started.get_future();
        ql::runtime::spawn_blocking(ql::runtime::owned_job(
            "probe job",
            [cancel] {
                std::lock_guard lock(cancel->m);
                cancel->raised = true;
                cancel->cv.notify_all();
            },
            [&handle, &started, cancel, stuck] {
                started.set_value();
                {
                    std::unique_lock lock(cancel->m);
                    cancel->cv.wait(lock, [&] { return cancel->raised; });
                }
                std::atomic<std::size_t> seen{0};
                while (stuck) seen += handle->size();
                seen += handle->size();
            }));
        running.wait();
        ql::app::on_run_event(ql::app::RunEventKind::ExitRequested, {});
        ql::app::on_run_event(ql::app::RunEventKind::Exit, {});
        return ql::app::finish_exit(0);
    }
    if (mode == "exit-during-warm-up") {
        // The main page asks for the streaming warm-up before the setup has its settings in
        // place, and the program is closed while the warm-up waits for them.
        ql::shared::set_remote_endpoint("http://127.0.0.1:9/");
        ql::shared::remote_enabled_flag().store(true);
        ql::log::Capture capture;
        ql::app::warm_remote_streaming_channel();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!capture.contains("Streaming channel warm-up: waiting for the start-up settings")) {
            if (std::chrono::steady_clock::now() > limit) return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ql::app::on_run_event(ql::app::RunEventKind::ExitRequested, {});
        ql::app::on_run_event(ql::app::RunEventKind::Exit, {});
        return ql::app::finish_exit(0);
    }
    if (mode == "exit-cleanup") {
        ql::app::on_run_event(ql::app::RunEventKind::ExitRequested, {});
        ql::app::on_run_event(ql::app::RunEventKind::Exit, {});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return ql::app::process_main(argc, argv, probe_run); }
