// The shell's own keys that pages call: window controls, the application version, the open
// dialog, opening web addresses, process exit and restart, event subscriptions.

#include <gio/gio.h>

#include "common/log.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/open_dialog.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::shell::keys";

using Json = nlohmann::ordered_json;

Error invalid_args(const PageMessage& m, const std::string& what) {
    return Error{ErrorKind::InvalidInput, "invalid args for " + m.cmd + ": " + what};
}

Result<void> open_web_address(const std::string& address) {
    if (!is_web_uri(address)) return Error{ErrorKind::InvalidInput, "only http and https addresses may be opened: " + address};
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return Error{ErrorKind::Process, "open '" + address + "': " + message};
    }
    return {};
}

}  // namespace

bool Shell::handle_shell_key(const PageMessage& m, const PageReply& reply) {
    const std::string& key = m.cmd;
    const auto& args = m.args;

    if (key.rfind("plugin:window|", 0) == 0) {
        auto w = window(m.window_label);
        if (!w) {
            reply(Error{ErrorKind::NotFound, "window '" + m.window_label + "' not found"});
            return true;
        }
        const std::string op = key.substr(std::string("plugin:window|").size());
        if (op == "minimize") w->minimize();
        else if (op == "toggle_maximize") w->toggle_maximize();
        else if (op == "maximize") { if (!w->is_maximized()) w->toggle_maximize(); }
        else if (op == "unmaximize") { if (w->is_maximized()) w->toggle_maximize(); }
        else if (op == "close") w->close();
        else if (op == "start_dragging") w->start_dragging();
        else if (op == "is_maximized") { reply(Json(w->is_maximized())); return true; }
        else return false;
        reply(Json(nullptr));
        return true;
    }
    if (key == "plugin:app|version") {
        reply(Json(options_.version));
        return true;
    }
    if (key == "plugin:dialog|open") {
        auto options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
        if (options.is_null()) options = nlohmann::json::object();
        run_on_main([&] { show_open_dialog(options, reply); });
        return true;
    }
    if (key == "plugin:shell|open") {
        if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
            reply(invalid_args(m, "`path` must be a text"));
            return true;
        }
        if (args.contains("with") && !args["with"].is_null()) {
            reply(Error{ErrorKind::InvalidInput, "opening with a named program is not allowed"});
            return true;
        }
        const auto path = args["path"].get<std::string>();
        auto opened = run_on_main([&] { return open_web_address(path); });
        if (opened) reply(Json(nullptr));
        else reply(opened.error());
        return true;
    }
    if (key == "plugin:process|exit") {
        int code = 0;
        if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
        log_info(LOG_TARGET, "exit requested by a page (code {})", code);
        reply(Json(nullptr));
        request_exit(code);
        return true;
    }
    if (key == "plugin:process|restart") {
        log_info(LOG_TARGET, "restart requested by a page");
        reply(Json(nullptr));
        request_restart();
        return true;
    }
    if (key == "plugin:event|listen") {
        auto w = window(m.window_label);
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
            !args["handler"].is_number_unsigned()) {
            reply(invalid_args(m, "`event` must be a text and `handler` a callback id"));
            return true;
        }
        if (!w) {
            reply(Error{ErrorKind::NotFound, "window '" + m.window_label + "' not found"});
            return true;
        }
        reply(Json(w->listeners().add(args["event"].get<std::string>(), args["handler"].get<std::uint64_t>())));
        return true;
    }
    if (key == "plugin:event|unlisten") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("eventId") ||
            !args["eventId"].is_number_unsigned()) {
            reply(invalid_args(m, "`event` must be a text and `eventId` a number"));
            return true;
        }
        if (auto w = window(m.window_label)) w->listeners().remove(args["event"].get<std::string>(), args["eventId"].get<std::uint64_t>());
        reply(Json(nullptr));
        return true;
    }
    return false;
}

}  // namespace ql::platform::shell
