/*
 * Decides how a window close, a quit or a termination signal ends the application. Without a
 * recording each of them leads straight to request_exit(0). With one, the first request sets
 * close_pending, hands the live transcription to the stop and spawns close_during_recording(),
 * which stops, waits and then exits. A later close or quit finds close_pending set and exits at
 * once, whereas a later signal is ignored.
 */
#include "app/close_handler.h"

#include <thread>

#include "app/commands/recording_flags.h"
#include "common/log.h"
#include "recording/start_flows.h"
#include "shared/recording_flags.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

}  // namespace

std::atomic<bool> close_pending{false};

bool recording_runs() { return app_recording_flag.load() || shared::IS_RECORDING.load(); }

void on_main_window_event(const CloseServices& services, platform::shell::WindowEvent& event) {
    if (event.kind() != platform::shell::WindowEvent::Kind::CloseRequested) return;
    if (close_pending.load()) {
        log_warn(LOG_TARGET, "再次收到主窗口关闭请求 —— 强制 exit(0)");
        services.request_exit(0);
        return;
    }
    // Both flags: a recording started without `start_recording` sets only IS_RECORDING, and
    // must not be cut off by a close either.
    if (recording_runs()) {
        event.prevent_close();
        close_pending = true;
        // Before the stop task runs: a second close at once must not give the recogniser up.
        recording::leave_live_transcription_to_stop();
        log_warn(LOG_TARGET, "录音进行中收到关窗请求：先触发停止并等待保存收尾（最长 30s；再次点关闭可强制退出）");
        // The task gets its own copy of `services`, because it runs after this handler has
        // returned and the caller's reference may be gone by then.
        services.spawn([services] { close_during_recording(services); });
        return;
    }
    log_info(LOG_TARGET, "Main window close requested — exiting application");
    services.request_exit(0);
}

void quit_application(const CloseServices& services) {
    if (!close_pending.load() && recording_runs()) {
        close_pending = true;
        recording::leave_live_transcription_to_stop();
        log_warn(LOG_TARGET, "Quit requested during a recording: stopping and saving it before the exit");
        services.spawn([services] { close_during_recording(services); });
        return;
    }
    services.request_exit(0);
}

void on_termination_signal(const CloseServices& services, std::string_view signal_name) {
    // `exiting` may be left empty, so it is tested before the call, here and in the wait below.
    if (close_pending.load() || (services.exiting && services.exiting())) {
        log_info(LOG_TARGET, "{} received while the application is already ending: nothing more to do", signal_name);
        return;
    }
    log_warn(LOG_TARGET, "{} received: ending the application as a window close does", signal_name);
    quit_application(services);
}

void close_during_recording(const CloseServices& services) {
    if (shared::stop_in_progress.load()) {
        log_info(LOG_TARGET, "关窗兜底：检测到停止流程已在执行，等待其收尾");
    } else if (services.stop_recording_body) {
        services.stop_recording_body();
    }
    // The limit starts once the stop body has returned, so the time spent in that call comes on
    // top of it. With the defaults the loop looks at the flags about 60 times, every 500 ms for 30
    // s.
    const auto deadline = std::chrono::steady_clock::now() + services.limit;
    auto exiting = [&] { return services.exiting && services.exiting(); };
    while (recording_runs() && std::chrono::steady_clock::now() < deadline && !exiting())
        std::this_thread::sleep_for(services.poll);
    // A second close already ended the application.
    if (exiting()) return;
    // The loop also ends at the deadline, so the flags are read again to tell a finished save from
    // a timeout. Both cases exit with code 0.
    if (recording_runs()) log_warn(LOG_TARGET, "关窗兜底：等待 30s 仍未收尾，强制退出");
    else log_info(LOG_TARGET, "主窗口优雅退出：保存收尾完成，exit(0)");
    services.request_exit(0);
}

}  // namespace ql::app
