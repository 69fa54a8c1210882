// A stand-in program for the process entry tests: the real entry, then a run step chosen by
// QL_PROBE_MODE instead of the application's run().
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash_hook.h"
#include "app/process_entry.h"
#include "app/run.h"
#include "common/log.h"
#include "runtime/tasks.h"

namespace {

int probe_run() {
    ql::log::set_max_level(ql::log::LevelFilter::Info);  // as run() does first
    const std::string mode = std::getenv("QL_PROBE_MODE") ? std::getenv("QL_PROBE_MODE") : "";
    ql::log_debug("app_lib", "probe debug line");
    ql::log_info("app_lib", "probe info line");
    ql::log_warn("app_lib", "probe warn line");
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
        volatile int* bad = reinterpret_cast<volatile int*>(std::uintptr_t{8});
        *bad = 1;
    }
    if (mode == "main-panic") throw ql::app::Panic("main boom");
    if (mode == "exit-cleanup") {
        ql::app::on_run_event(ql::app::RunEventKind::ExitRequested, {});
        ql::app::on_run_event(ql::app::RunEventKind::Exit, {});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return ql::app::process_main(argc, argv, probe_run); }
