#include "platform/shell/shell.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "common/log.h"
#include "ipc/router.h"
#include "platform/shell/drawable_fonts.h"
#include "platform/shell/engine_memory.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/process_restart.h"
#include "platform/shell/script_tiering.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shell_window.h"
#include "platform/shell/shell_window_impl.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::shell";

}  // namespace

struct Shell::Impl {
    WebKitWebContext* context = nullptr;
    mutable std::mutex registry_mutex;
    std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> registry;
    std::atomic<bool> exiting{false};
    std::atomic<bool> restart{false};
    int exit_code = 0;
    bool running = false;
    // Main thread only: set while the setup step runs, with the page calls that came meanwhile.
    bool setting_up = false;
    std::vector<std::pair<std::shared_ptr<ipc::PageChannel>, std::string>> held_messages;
    // The pages' drawable font stacks as a user style sheet; loading the font configuration
    // runs beside the toolkit's start and is awaited by the first window.
    std::shared_future<std::string> font_style_sheet;
};

Shell::Shell(ShellOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

Shell::~Shell() {
    std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
    {
        std::lock_guard lock(impl_->registry_mutex);
        windows.swap(impl_->registry);
    }
    for (const auto& [label, window] : windows) window->close_for_exit();
    windows.clear();
    if (impl_->context) g_object_unref(impl_->context);
}

Result<std::unique_ptr<Shell>> Shell::build(ShellOptions options) {
    // Windows that place themselves need X11; a desktop session may prefer Wayland. Asked of
    // GTK, not written into the environment, which the programs opened for the user inherit.
    const char* backend = std::getenv("GDK_BACKEND");
    if (!backend || !*backend) gdk_set_allowed_backends("x11");
    set_page_script_tiering();
    // The user's theme stays as it is: dialogs follow it, and the pages declare their own
    // light colour scheme.
    if (!gtk_init_check(nullptr, nullptr))
        return Error{ErrorKind::Unsupported, "cannot open a display (GDK_BACKEND=" +
                                                 std::string(backend && *backend ? backend : "x11") + ")"};
    mark_main_thread();
    // Started only now: the font configuration reads the environment, which the lines above
    // and the toolkit's start change, and a read beside a change can crash.
    std::shared_future<std::string> font_style_sheet =
        std::async(std::launch::async, [stacks = options.font_stacks] { return drawable_font_style_sheet(stacks); })
            .share();

    std::unique_ptr<Shell> shell(new Shell(std::move(options)));
    shell->impl_->font_style_sheet = std::move(font_style_sheet);
    auto& opts = shell->options_;

    const auto data = opts.data_dir / "webview";
    const auto cache = opts.data_dir / "webview-cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitMemoryPressureSettings* memory = new_page_memory_settings();
    shell->impl_->context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);
    WebKitWebContext* context = shell->impl_->context;
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context, APP_SCHEME,
        [](WebKitURISchemeRequest* request, gpointer data) {
            auto* self = static_cast<Shell*>(data);
            const char* path = webkit_uri_scheme_request_get_path(request);
            auto answer = self->serve(path ? path : "/");
            if (!answer) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().message.c_str());
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            auto* body = new std::string(std::move(answer->body));
            GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, body);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_status(response, 200, nullptr);
            webkit_uri_scheme_response_set_content_type(response, answer->mime.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", answer->mime.c_str());
            if (!answer->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", answer->csp.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        shell.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure origin: the pages need a secure context (clipboard, crypto).
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    return shell;
}

Result<AssetResponse> Shell::serve(const std::string& path) {
    if (!options_.assets) return Error{ErrorKind::NotFound, "no assets"};
    try {
        return options_.assets(path);
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, std::string("serve '") + path + "': " + e.what()};
    }
}

Result<std::shared_ptr<ShellWindow>> Shell::create_window(const WindowSpec& spec) { return create_window(spec, false); }

Result<std::shared_ptr<ShellWindow>> Shell::create_window(const WindowSpec& spec, bool held) {
    // Every page is one of ours: a window that opens while another is open runs its page in
    // that window's web process instead of starting one (each costs tens of MiB at rest; the
    // small windows' pages are light enough to share the main page's thread).
    WebKitWebView* related = nullptr;
    {
        std::lock_guard lock(impl_->registry_mutex);
        if (impl_->registry.count(spec.label))
            return Error{ErrorKind::InvalidInput, "a window labelled '" + spec.label + "' already exists"};
        for (const auto& [label, open] : impl_->registry) {
            if (open->impl_->view) {
                related = open->impl_->view;
                break;
            }
        }
    }
    auto window = make_window(*this, spec, impl_->context, held, related, impl_->font_style_sheet.get());
    std::lock_guard lock(impl_->registry_mutex);
    impl_->registry.emplace(spec.label, window);
    return window;
}

std::shared_ptr<ShellWindow> Shell::window(std::string_view label) const {
    std::lock_guard lock(impl_->registry_mutex);
    auto it = impl_->registry.find(label);
    return it == impl_->registry.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ShellWindow>> Shell::windows() const {
    std::lock_guard lock(impl_->registry_mutex);
    std::vector<std::shared_ptr<ShellWindow>> out;
    for (const auto& [label, w] : impl_->registry) out.push_back(w);
    return out;
}

void Shell::window_destroyed(const std::string& label) {
    bool none_left;
    {
        std::lock_guard lock(impl_->registry_mutex);
        // Keep the object alive until this callback has returned.
        auto it = impl_->registry.find(label);
        if (it != impl_->registry.end()) {
            auto keep = it->second;
            impl_->registry.erase(it);
            post_to_main([keep] {});
        }
        none_left = impl_->registry.empty();
    }
    if (none_left && !impl_->exiting) request_exit(0);
}

void Shell::request_exit(int code) {
    if (impl_->exiting.exchange(true)) return;
    post_to_main([this, code] {
        impl_->exit_code = code;
        if (options_.on_run_event) options_.on_run_event(RunEvent::ExitRequested);
        if (impl_->running) gtk_main_quit();
    });
}

void Shell::request_restart() {
    impl_->restart = true;
    request_exit(0);
}

bool Shell::hold_page_message(const std::shared_ptr<ipc::PageChannel>& channel, const std::string& message) {
    if (!impl_->setting_up) return false;
    impl_->held_messages.emplace_back(channel, message);
    return true;
}

int Shell::run() {
    // The pages start loading (and their web processes starting) while the setup step works;
    // the windows appear only once it has returned.
    impl_->setting_up = true;
    std::vector<std::shared_ptr<ShellWindow>> held;
    for (const auto& spec : options_.windows) {
        auto created = create_window(spec, true);
        if (!created) log_error(LOG_TARGET, "create window '{}': {}", spec.label, created.error().message);
        else held.push_back(*created);
    }
    if (options_.on_run_event) options_.on_run_event(RunEvent::Ready);
    if (options_.on_ready) options_.on_ready();
    impl_->setting_up = false;
    // Windows of a run the setup step has already ended never show.
    if (!impl_->exiting)
        for (const auto& w : held) w->release();
    auto messages = std::move(impl_->held_messages);
    for (auto& [channel, message] : messages)
        if (options_.router) options_.router->receive(channel, message);

    // An exit requested during the setup step is already queued; the loop takes it at once.
    impl_->running = true;
    gtk_main();
    impl_->running = false;

    if (options_.on_run_event) options_.on_run_event(RunEvent::Exit);
    std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
    {
        std::lock_guard lock(impl_->registry_mutex);
        windows.swap(impl_->registry);
    }
    // A command call still running on the pool may hold a window past the shell's end.
    for (const auto& [label, window] : windows) window->close_for_exit();
    windows.clear();
    // Let the destroyed windows release their web processes.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

    if (impl_->restart) {
        auto restarted = restart_process();
        if (!restarted) log_error(LOG_TARGET, "restart: {}", restarted.error().message);
    }
    return impl_->exit_code;
}

}  // namespace ql::platform::shell
