#include "app/shell_host.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/close_handler.h"
#include "tray/tray.h"
#include "app/commands/stop_recording_command.h"
#include "app/crash_hook.h"
#include "dispatch/arguments.h"
#include "app/commands/recording_flags.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/shell_windows.h"
#include "dispatch/startup_ready.h"
#include "assets/asset_server.h"
#include "assets/page_font_stacks.h"
#include "database/app_data_dir.h"
#include "database/setup.h"
#include "common/log.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "platform/process/heap_settings.h"
#include "platform/process/memory_advice.h"
#include "platform/process/system_facts.h"
#include "platform/shell/file_dialog_presenter.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/process_restart.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_window.h"
#include "platform/shell/termination_signals.h"
#include "platform/single_instance/single_instance.h"
#include "platform/test_control/test_control.h"
#include "platform/updater/package_install.h"
#include "platform/updater/register_updater.h"
#include "shared/recording_flags.h"
#include "recording_files/recording_preferences.h"
#include "recovery/orphan_recordings.h"
#include "runtime/store_registry.h"
#include "runtime/tasks.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

namespace shell = platform::shell;

// From the main page's first paint to the end of start-up's own work: the floating ball shows
// 0.6 s after it and loads its page within about a second.
constexpr std::chrono::milliseconds START_UP_SETTLED{3000};

// The code and constant data start-up ran once, and the heap pages it freed, need not stay
// with the process at rest: what runs again comes back from the program's files.
void let_start_up_memory_go() {
    shell::post_to_main_after(START_UP_SETTLED, [] {
        if (runtime::exit_requested()) return;
        runtime::spawn_blocking(runtime::owned_job("start-up memory", {}, [] {
            platform::release_program_file_pages();
            platform::return_free_heap_memory();
            log_info(LOG_TARGET, "Start-up settled: its code and freed heap pages were handed back");
        }));
    });
}

shell::WindowSpec window_spec(const config::WindowConfig& w) {
    return shell::WindowSpec{
        .label = w.label,
        .title = w.title,
        .page = w.url,
        .width = static_cast<int>(w.width),
        .height = static_cast<int>(w.height),
        .min_width = static_cast<int>(w.min_width.value_or(0)),
        .min_height = static_cast<int>(w.min_height.value_or(0)),
        .centered = w.center,
        .decorated = w.decorations,
        .resizable = w.resizable,
        .visible = w.visible,
        .focused = w.focus,
    };
}

}  // namespace

int run_shell(const assets::GeneratedContext& context, const ExitCleanup& cleanup, const dispatch::Dispatcher& dispatcher,
              dispatch::AppHandle& app) {
    // Single instance first: a second launch hands over and ends before any window exists.
    std::atomic<shell::Shell*> running{nullptr};
    std::unique_ptr<platform::single_instance::InstanceServer> instance;
    if (auto socket = platform::single_instance::default_socket_path(context.identifier); !socket) {
        log_warn(LOG_TARGET, "single instance unavailable: {}", socket.error().message);
    } else {
        auto acquired = platform::single_instance::acquire_instance(
            *socket, platform::single_instance::this_launch(),
            [&running](platform::single_instance::SecondLaunch launch) {
                shell::post_to_main([&running, launch = std::move(launch)] {
                    if (auto* s = running.load()) on_second_instance(*s, launch.args, launch.cwd);
                });
            },
            // A launch during the exit (a stop that saves a recording) must not bring back a
            // window that is about to go: it starts once this process has ended.
            [] { return close_pending.load() || runtime::exit_requested(); });
        if (!acquired && acquired.error().kind == ErrorKind::Closed) {
            // Starting anyway would run a second instance over the running one's data (its
            // recovery would take the live recording for an interrupted one).
            log_error(LOG_TARGET, "not starting: {}", acquired.error().message);
            platform::write_stderr("Quorumlane is already running but did not answer; not starting a second instance.\n");
            return EXIT_CODE_FATAL;
        }
        if (!acquired) {
            log_warn(LOG_TARGET, "single instance unavailable: {}", acquired.error().message);
        } else if (acquired->handed_over) {
            return 0;
        } else {
            instance = std::move(acquired->server);
        }
    }

    ipc::Router router(context.access, [&dispatcher, &app](const ipc::CallContext& caller, std::string name,
                                                            nlohmann::json args, ipc::Reply reply) {
        auto answer = std::make_shared<ipc::Reply>(std::move(reply));
        dispatch::CommandCall call{.name = name,
                                   .args = std::move(args),
                                   .window = app.get_window(caller.window_label),
                                   .reply = [answer](dispatch::CommandResult r) { (*answer)(std::move(r)); }};
        // A name that is no command gets the shell's own not-found error.
        if (!dispatcher.handle_command(std::move(call))) (*answer)(Error{ErrorKind::NotFound, dispatch::not_found_error(name)});
    });
    ipc::register_app_commands(router, context);
    // The start-up recovery can finish before the main page listens; its notice waits for it.
    router.hold_until_listened(recovery::ORPHAN_RECOVERED_EVENT, "main");
    router.hold_until_listened(database::DATABASE_MOVED_ASIDE_EVENT, "main");

    shell::ShellOptions options;
    options.product_name = context.product_name;
    options.version = context.package_info.version.to_string();
    options.identifier = context.identifier;
    for (const auto& w : context.windows)
        if (w.create) options.windows.push_back(window_spec(w));
    // Without a home the database step reports the error and ends start-up.
    auto data_dir = database::resolve_app_data_dir();
    options.data_dir = data_dir ? *data_dir : std::filesystem::temp_directory_path() / database::APP_IDENTIFIER;
#ifndef NDEBUG
    options.developer_tools = true;
#endif
    options.assets = [&context](const std::string& path) -> Result<shell::AssetResponse> {
        auto served = assets::serve_asset(context.assets, &context.security.csp, path);
        if (!served) return served.error();
        return shell::AssetResponse{std::move(served->body), std::move(served->content_type),
                                    served->content_security_policy.value_or("")};
    };
    options.font_stacks = assets::page_font_stacks(context.assets);
    options.router = &router;

    shell::Shell* shell_ptr = nullptr;
    // Tasks may outlive the shell: they reach it only through this, cleared when it ends.
    struct ShellRef {
        std::mutex mutex;
        shell::Shell* shell = nullptr;
        std::atomic<bool> exiting{false};
        std::atomic<bool> restart{false};  // the exit asked for is a restart
    };
    auto shell_ref = std::make_shared<ShellRef>();
    CloseServices close_services{
        .request_exit =
            [shell_ref](int code) {
                std::lock_guard lock(shell_ref->mutex);
                if (!shell_ref->shell) return;
                if (shell_ref->restart) shell_ref->shell->request_restart();
                else shell_ref->shell->request_exit(code);
            },
        .exiting = [shell_ref] { return shell_ref->exiting.load(); },
        .spawn = [](std::function<void()> job) { runtime::spawn_blocking(std::move(job)); },
        .stop_recording_body = [&app] { (void)stop_recording_body(app, ""); },
    };
    // The database's disk work (its first migration writes and syncs several times) runs while
    // the toolkit starts and the windows load; the setup step waits for it where it would
    // otherwise run it. Whatever way this function is left, the job has ended by then.
    struct DatabaseStart {
        std::shared_future<Result<void>> result;
        ~DatabaseStart() {
            if (result.valid()) result.wait();
        }
    } database_start{start_database_initialization(app, database::default_database_env())};
    auto stores = std::make_shared<runtime::StoreRegistry>(options.data_dir);
    app.state().manage(stores);
    recording_files::set_preferences_stores(stores);
    options.on_ready = [&] {
        SetupHooks hooks;
        hooks.attach_main_window = [&] {
            auto main = shell_ptr->window("main");
            if (!main) return;
            main->set_event_handler([&close_services](shell::WindowEvent& e) { on_main_window_event(close_services, e); });
            const auto& icon = context.default_window_icon;
            if (icon.rgba.empty()) {
                log_error(LOG_TARGET, "Failed to load app_icon.ico for window: {}", "the program carries no icon");
            } else if (auto set = main->set_icon_rgba(icon.width, icon.height, icon.rgba); !set) {
                log_error(LOG_TARGET, "Failed to set main window icon: {}", set.error().message);
            }
        };
        hooks.after_first_paint = [&](std::function<void()> work) {
            auto main = shell_ptr->window("main");
            if (!main) {
                work();
                return;
            }
            main->when_first_painted([weak = std::weak_ptr<shell::ShellWindow>(main), work = std::move(work)] {
                log_info(LOG_TARGET, "Main window painted its first page");
                if (auto window = weak.lock()) dispatch::set_main_page_first_content(window->first_content_painted());
                dispatch::main_page_painted().raise();
                work();
                let_start_up_memory_go();
            });
        };
        hooks.stores = stores.get();
        hooks.database_started = database_start.result;
        tray::set_tray_icon_image(context.default_window_icon.width, context.default_window_icon.height,
                                  context.default_window_icon.rgba);
        app.set_quit_handler([&close_services] { quit_application(close_services); });
        run_setup(app, hooks);
    };
    options.on_run_event = [&cleanup, shell_ref, &database_start](shell::RunEvent event) {
        if (event != shell::RunEvent::Ready) shell_ref->exiting = true;
        // An exit early in start-up (a signal held since launch) closes the database the
        // start is still opening, rather than leaving it to the end of the process.
        if (event == shell::RunEvent::Exit && database_start.result.valid()) database_start.result.wait();
        switch (event) {
            case shell::RunEvent::Ready: on_run_event(RunEventKind::Ready, cleanup); break;
            case shell::RunEvent::ExitRequested: on_run_event(RunEventKind::ExitRequested, cleanup); break;
            case shell::RunEvent::Exit: on_run_event(RunEventKind::Exit, cleanup); break;
        }
    };

    auto built = shell::Shell::build(std::move(options));
    if (!built) throw Panic("failed to build the application shell: " + built.error().message);
    shell_ptr = built->get();
    {
        std::lock_guard lock(shell_ref->mutex);
        shell_ref->shell = shell_ptr;
    }
    shell_ptr->register_shell_keys(router);
    // A logout, `kill` or Ctrl-C leaves the way a window close does; it ends a restart on its
    // way as well, since the session is going.
    auto termination = shell::TerminationSignals::watch([&close_services, shell_ref](std::string_view name) {
        shell_ref->restart = false;
        on_termination_signal(close_services, name);
    });
    // A restart leaves the way a quit does: a running recording is stopped and saved first.
    router.register_shell_command("plugin:process|restart", [&close_services, shell_ref](const ipc::CallContext&, std::string,
                                                                                     nlohmann::json, ipc::Reply reply) {
        log_info(LOG_TARGET, "restart requested by a page");
        reply(nlohmann::ordered_json(nullptr));
        shell_ref->restart = true;
        shell::post_to_main([&close_services] { quit_application(close_services); });
    });
    {
        const auto exe = platform::executable_path();
        const auto root = exe ? platform::updater::install_root_of(*exe) : std::filesystem::path();
        if (!root.empty() && platform::updater::check_install_root(root))
            runtime::spawn_blocking([root] { platform::updater::remove_previous_install(root); });
        platform::updater::register_updater_keys(
            router,
            std::make_shared<platform::updater::Updater>(platform::updater::config_from_settings(
                context.plugins.value("updater", nlohmann::ordered_json::object()), context.version, root)),
            [](const std::filesystem::path& exe) { shell::set_restart_executable(exe); });
    }
    platform::shell::install_file_dialog_presenter();
    install_window_access(app, *shell_ptr);
    running = shell_ptr;
    if (auto limit = platform::test_control::close_limit_override()) close_services.limit = *limit;
    auto test_control = platform::test_control::start_if_requested(*shell_ptr);
    if (test_control) {
        test_control->add_op("set_recording_flags", [](const nlohmann::json& r) {
            if (r.contains("app_recording_flag")) app_recording_flag = r["app_recording_flag"].get<bool>();
            if (r.contains("IS_RECORDING")) shared::IS_RECORDING = r["IS_RECORDING"].get<bool>();
            if (r.contains("stop_in_progress")) shared::stop_in_progress = r["stop_in_progress"].get<bool>();
            return nlohmann::json{{"ok", true}};
        });
        // A stop clears its flags one after another; tests wait for all of them.
        test_control->add_op("recording_flags", [](const nlohmann::json&) {
            return nlohmann::json{{"ok", true},
                                  {"app_recording_flag", app_recording_flag.load()},
                                  {"IS_RECORDING", shared::IS_RECORDING.load()},
                                  {"stop_in_progress", shared::stop_in_progress.load()}};
        });
    }
    const int code = shell_ptr->run();
    termination.reset();
    app.set_quit_handler(nullptr);
    tray::destroy_tray();
    {
        std::lock_guard lock(shell_ref->mutex);
        shell_ref->shell = nullptr;
    }
    running = nullptr;
    clear_window_access(app);
    test_control.reset();
    instance.reset();
    return code;
}

}  // namespace ql::app
