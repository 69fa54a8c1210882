/*
 * Answers a second launch by showing, restoring and focusing the window labelled "main"; without
 * such a window it logs a warning and leaves everything as it is.
 */
#include "app/second_instance.h"

#include "common/log.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

}  // namespace

void on_second_instance(platform::shell::Shell& shell, const std::vector<std::string>&, const std::string&) {
    log_info(LOG_TARGET, "检测到第二个实例启动 —— 激活已有窗口并退出新进程");
    auto main = shell.window("main");
    if (!main) {
        log_warn(LOG_TARGET, "单实例回调：找不到主窗口");
        return;
    }
    main->show();
    main->unminimize();
    main->set_focus();
}

}  // namespace ql::app
