// The shell's own keys that pages call: window controls of the calling window, the open
// dialog, opening web addresses, process exit and restart. Admission happens in the router.

#include "common/log.h"
#include "ipc/router.h"
#include "platform/open/open_url.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/open_dialog.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"
#include "shared/picked_files.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::shell::keys";

using Json = nlohmann::ordered_json;

}  // namespace

// Handlers run later, when a page calls, so what they capture must still be valid then. Those that
// capture `this` need the shell to be alive at every call.
void Shell::register_shell_keys(ipc::Router& router) {
    using WindowOp = std::function<Json(ShellWindow&)>;
    // Actions answer JSON null and only "is_maximized" answers a value. "maximize" and
    // "unmaximize" test the state before toggling, so calling either twice changes nothing the
    // second time.
    const std::pair<const char*, WindowOp> window_ops[] = {
        {"minimize", [](ShellWindow& w) { w.minimize(); return Json(nullptr); }},
        {"toggle_maximize", [](ShellWindow& w) { w.toggle_maximize(); return Json(nullptr); }},
        {"maximize", [](ShellWindow& w) { if (!w.is_maximized()) w.toggle_maximize(); return Json(nullptr); }},
        {"unmaximize", [](ShellWindow& w) { if (w.is_maximized()) w.toggle_maximize(); return Json(nullptr); }},
        {"close", [](ShellWindow& w) { w.close(); return Json(nullptr); }},
        {"start_dragging", [](ShellWindow& w) { w.start_dragging(); return Json(nullptr); }},
        {"is_maximized", [](ShellWindow& w) { return Json(w.is_maximized()); }},
    };
    for (const auto& [name, op] : window_ops) {
        // `op` is copied into the handler because the table is a local that ends with this
        // function.
        router.register_shell_command(std::string("plugin:window|") + name,
                                      [this, op](const ipc::CallContext& context, std::string, nlohmann::json, ipc::Reply reply) {
                                          // The label is resolved at call time, and the shared
                                          // pointer keeps the window object alive while the
                                          // operation runs, even when the window is destroyed
                                          // meanwhile.
                                          auto w = window(context.window_label);
                                          if (!w) {
                                              reply(Error{ErrorKind::NotFound, "window '" + context.window_label + "' not found"});
                                              return;
                                          }
                                          // No hop to the main thread is needed here: the window
                                          // methods make it themselves.
                                          reply(op(*w));
                                      });
    }

    router.register_shell_command("plugin:dialog|open", [](const ipc::CallContext&, std::string, nlohmann::json args,
                                                            ipc::Reply reply) {
        // Missing options, or arguments that are no object, count as an empty object; the next
        // line treats an explicit null the same way.
        auto options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
        if (options.is_null()) options = nlohmann::json::object();
        // Posted, not waited for, so the handler returns at once and the page gets its reply only
        // when the dialog's callback runs.
        post_to_main([options, reply] {
            show_open_dialog(options, [reply](Result<nlohmann::ordered_json> answer) {
                // What the user chose may be read back by commands that refuse other paths.
                if (answer && answer->is_string()) shared::remember_picked_path(answer->get<std::string>());
                if (answer && answer->is_array())
                    for (const auto& p : *answer)
                        if (p.is_string()) shared::remember_picked_path(p.get<std::string>());
                // The reply goes last: the lines above still read the answer, and a page that uses
                // a path as soon as it has the reply finds it already remembered.
                reply(std::move(answer));
            });
        });
    });

    router.register_shell_command("plugin:shell|open", [](const ipc::CallContext&, std::string, nlohmann::json args,
                                                           ipc::Reply reply) {
        if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
            reply(Error{ErrorKind::InvalidInput, "invalid args `path` for command `open`: expected a text"});
            return;
        }
        // Only the system's default handler, never a named program.
        if (args.contains("with") && !args["with"].is_null()) {
            reply(Error{ErrorKind::InvalidInput, "opening with a named program is not allowed"});
            return;
        }
        const auto path = args["path"].get<std::string>();
        // The lambda may take `path` by reference because run_on_main hands back its result, so
        // the local outlives the call.
        auto opened = run_on_main([&] { return platform::open_web_url(path); });
        if (opened) reply(Json(nullptr));
        else reply(opened.error());
    });

    router.register_shell_command("plugin:process|exit", [this](const ipc::CallContext&, std::string, nlohmann::json args,
                                                                 ipc::Reply reply) {
        int code = 0;
        // Anything but an integer leaves the code at 0: {"code": 3} exits with 3, {"code": 3.5} or
        // no code at all with 0.
        if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
        log_info(LOG_TARGET, "exit requested by a page (code {})", code);
        // Answered before the exit is requested, so the reply is handed over while the shell is
        // not yet told to stop.
        reply(Json(nullptr));
        request_exit(code);
    });

    router.register_shell_command("plugin:process|restart", [this](const ipc::CallContext&, std::string, nlohmann::json,
                                                                    ipc::Reply reply) {
        log_info(LOG_TARGET, "restart requested by a page");
        reply(Json(nullptr));
        request_restart();
    });
}

}  // namespace ql::platform::shell
