/*
 * Builds a GTK window around a WebKit view and carries the traffic between its page and the
 * router. Page calls come in through the script message handler and go to the router with the
 * channel made at the last committed load; replies and events queue in that channel and leave as
 * batched calls into the page. Widgets are touched on the main thread only, so most public methods
 * hop there first and then check the window or view pointer, which is null once the window is
 * gone. Signal handlers hold a raw pointer to the window object, so teardown has to cut them
 * before the object is freed.
 */
#include "platform/shell/shell_window.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/log.h"
#include "ipc/page_channel.h"
#include "platform/open/user_launch_context.h"
#include "ipc/page_messages.h"
#include "ipc/router.h"
#include "runtime/events.h"
#include "platform/shell/engine_features.h"
#include "platform/shell/main_thread.h"
#include "platform/open/web_address.h"
#include "platform/shell/navigation_policy.h"
#include "platform/shell/page_script.h"
#include "platform/shell/script_dialog.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_internal.h"
#include "platform/shell/shell_window_impl.h"

namespace ql::platform::shell {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::shell::window";

// A press this close to the edge of a frameless window resizes it.
constexpr int RESIZE_BORDER = 5;

// Without a GPU render node WebKit's GL compositing runs on a software GL stack: it costs each
// process tens of MB and the first paint a few hundred ms, while painting the local pages
// directly is quick.
bool gpu_available() {
    // With the error code a missing /dev/dri gives an empty listing instead of an exception, which
    // then counts as no GPU. An entry such as "renderD128" answers true, "card0" does not.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

// The moment a page first showed content, from the probe's answer (how long ago, in ms, as
// JSON); nothing for an answer that is no such figure.
std::optional<std::chrono::steady_clock::time_point> first_content_time(const std::string& ms_ago) {
    char* end = nullptr;
    const double ms = std::strtod(ms_ago.c_str(), &end);
    // The whole text must be a number: "12.5" passes, "null" and "12ms" do not. The probe's -1 is
    // turned away here, the negated comparison also catches NaN, and one hour (3.6e6 ms) is the
    // upper limit.
    if (end == ms_ago.c_str() || *end != '\0' || !(ms >= 0) || ms > 3.6e6) return std::nullopt;
    // The page reports an age because its clock has another origin than steady_clock. An answer of
    // 250 becomes the moment 250 ms before now, so the time the answer took to arrive makes the
    // result slightly late.
    return std::chrono::steady_clock::now() -
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

std::string app_address(const std::string& page) {
    std::string path = page;
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return std::string(APP_ORIGIN) + path;
}

}  // namespace


// ----- GTK and WebKit callbacks (main thread) -------------------------------------------

namespace {

// Calls the page's receiver with `text` as the argument (a string): one fixed function for every
// delivery, which the engine compiles once; a message is data, never script source to parse
// and compile per delivery.
void deliver_to_page(WebKitWebView* view, const std::string& text) {
    // A GVariant string must be valid UTF-8, so broken bytes are replaced first. The new buffer is
    // handed to g_variant_new_take_string below, which frees it; it must not be freed here.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", RECEIVE_ARGUMENT, g_variant_new_take_string(valid));
    // The builder returns a floating reference. Sinking it makes the reference ours, so the unref
    // after the call is balanced whatever the call does with its own.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // No completion callback is passed: a delivery that fails in the page is not reported back to
    // the sender.
    webkit_web_view_call_async_javascript_function(view, RECEIVE_FUNCTION_BODY, -1, arguments, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(arguments);
}

}  // namespace

// Where the router's replies and events for one loaded page go. A message for a page that has
// been replaced since is dropped.
class WebViewChannel : public ipc::PageChannel {
public:
    // `generation` ties the channel to one document of the window; deliver compares it with the
    // window's current count to notice that the page has changed.
    WebViewChannel(std::weak_ptr<ShellWindow> window, std::string label, bool local, std::uint64_t generation)
        : window_(std::move(window)), label_(std::move(label)), local_(local), generation_(generation) {}
    const std::string& label() const override { return label_; }
    bool local() const override { return local_; }
    // Messages that pile up before a delivery goes into the page with it, as one call: each
    // call is a round to the web process. Events that follow a delivery closely wait for the
    // next display frame, level meter events alone a little longer (ipc::page_delivery_due),
    // so a burst costs about one call per frame; a reply goes at once.
    void send(std::string message) override {
        using Clock = std::chrono::steady_clock;
        // The message is classified before the lock is taken, because it is moved into the queue
        // right after and cannot be read from there without holding the mutex.
        const bool reply = ipc::is_page_reply(message);
        const bool meter = !reply && ipc::is_meter_event(message);
        std::unique_lock lock(pending_->mutex);
        pending_->messages.push_back(std::move(message));
        // The flags describe the whole batch. One reply makes everything queued before it urgent
        // too, which keeps the messages in order, and one event that is no meter event ends
        // `meters_only` for the batch.
        pending_->reply_waiting = pending_->reply_waiting || reply;
        pending_->meters_only = pending_->meters_only && meter;
        if (pending_->posted) return;  // the delivery on its way takes it
        const auto now = Clock::now();
        const auto due =
            ipc::page_delivery_due(pending_->reply_waiting, pending_->meters_only, pending_->last_delivery, now);
        // The lock is released before posting, since the posted work takes the same mutex. A timer
        // that is already set is not cancelled; when it fires it carries whatever has piled up
        // since, or finds the queue empty and does nothing.
        if (due <= now) {
            pending_->posted = true;
            lock.unlock();
            // Captures the members by value and not `this`: the channel may be released before the
            // main loop gets to the delivery.
            post_to_main([window = window_, generation = generation_, pending = pending_] {
                deliver(window, generation, *pending);
            });
        } else if (!pending_->timed || due < pending_->timed_due) {
            // No delivery waits yet, or the one waiting (for meters) is later than this message may go.
            pending_->timed = true;
            // Say a meter event waits until 100 ms from now and another event may go after 16 ms.
            // The second sets its own timer and overwrites `timed_due`; when the 100 ms timer
            // fires it finds no timer pending or another due time, and returns.
            pending_->timed_due = due;
            lock.unlock();
            // Rounded up, so that the timer does not fire before the due time: 3.2 ms left becomes
            // a delay of 4 ms.
            const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
            post_to_main_after(delay, [window = window_, generation = generation_, pending = pending_, due] {
                {
                    std::lock_guard lock(pending->mutex);
                    // An earlier timer set since took this one's place (and its messages).
                    if (!pending->timed || pending->timed_due != due) return;
                    pending->timed = false;
                }
                deliver(window, generation, *pending);
            });
        }
    }

private:
    // Shared between the channel and its queued deliveries, so it lives until the last of them has
    // run. The mutex guards all the other fields, because send may be called from a thread other
    // than the main one.
    struct Pending {
        std::mutex mutex;
        std::vector<std::string> messages;
        bool reply_waiting = false;
        bool posted = false;  // a delivery is queued for the main loop
        bool timed = false;   // a delivery waits for its frame …
        std::chrono::steady_clock::time_point timed_due{};  // … until then
        bool meters_only = true;  // every waiting message is a level meter event
        // Moves only when a batch was really taken; until the first one it holds the clock's
        // epoch.
        std::chrono::steady_clock::time_point last_delivery{};
    };

    // Main thread.
    static void deliver(const std::weak_ptr<ShellWindow>& window, std::uint64_t generation, Pending& pending) {
        std::vector<std::string> messages;
        {
            std::lock_guard lock(pending.mutex);
            // The swap takes the whole queue at once, and the call into the page happens after the
            // lock is released, so senders do not wait for WebKit.
            messages.swap(pending.messages);
            pending.reply_waiting = false;
            // Back to true, the neutral start for the "and" in send. Left at false, later batches
            // of nothing but meter events would not be recognised as such.
            pending.meters_only = true;
            pending.posted = false;
            // A round that found nothing leaves the time alone, so it does not push back the next
            // event.
            if (!messages.empty()) pending.last_delivery = std::chrono::steady_clock::now();
        }
        if (messages.empty()) return;
        auto self = window.lock();
        // The batch is dropped when the window object is gone, when its view is destroyed, or when
        // another document was committed: a channel of generation 1 goes silent as soon as the
        // window counts 2.
        if (!self || !self->impl_->view || self->impl_->generation != generation) return;
        deliver_to_page(self->impl_->view, ipc::join_page_messages(messages));
    }

    std::weak_ptr<ShellWindow> window_;
    std::string label_;
    bool local_;
    std::uint64_t generation_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

// Holds the signal callbacks as static functions. Each that needs the window gets it as the raw
// `data` pointer, which does not keep it alive; a callback that may lose the last reference takes
// a shared pointer first.
struct WindowFactory {
    // May be called again without harm: with no channel set, the router is not asked for anything.
    static void detach_channel(ShellWindow::Impl& impl, ipc::Router* router) {
        if (impl.channel && router) router->detach(impl.channel);
        impl.channel.reset();
    }

    // Takes the page channel off the router and the widgets off this object, without a window
    // event; answers the top-level to destroy (null when it is gone already). A window let go
    // holds nothing of the shell, so it may outlive it.
    static GtkWidget* let_go(ShellWindow& self) {
        auto& impl = *self.impl_;
        if (impl.channel) detach_channel(impl, self.shell_.options().router);
        GtkWidget* window = std::exchange(impl.window, nullptr);
        if (!window) return nullptr;
        // Once the handlers are cut, destroying the returned widget no longer reaches on_destroy.
        // That matters in the destructor, where the object may be freed before the widget is.
        g_signal_handlers_disconnect_by_data(window, &self);
        if (impl.view) g_signal_handlers_disconnect_by_data(impl.view, &self);
        impl.view = nullptr;
        if (impl.content) {
            // The view holds a reference of its own to the content manager, so the manager can
            // outlive this object. The handler therefore has to go before our reference is given
            // up.
            g_signal_handlers_disconnect_by_data(impl.content, &self);
            g_object_unref(std::exchange(impl.content, nullptr));
        }
        return window;
    }

    static std::shared_ptr<ShellWindow> make(Shell& shell, const WindowSpec& spec, WebKitWebContext* context, bool held,
                                             WebKitWebView* related, const std::string& style_sheet);

    // Page messages carry their own call ids; the script message itself is answered at once.
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        // A script value belongs to a context, so the empty answer is made in the one the message
        // came from. The reply takes no ownership, hence the unref below.
        JSCValue* none = jsc_value_new_undefined(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, none);
        g_object_unref(none);
        // A copy of the shared pointer: handling the message may lead to this channel being
        // detached, and it must last until receive returns.
        auto channel = self->impl_->channel;
        auto* router = self->shell_.options().router;
        // TRUE tells WebKit that the message is dealt with, even when there is no channel to take
        // it.
        if (!channel || !router) return TRUE;
        gchar* text = jsc_value_to_string(value);
        const std::string message = text ? text : "";
        g_free(text);
        // While the setup step runs the shell keeps the message together with its channel, so a
        // later replay still answers the page that sent it.
        if (self->shell_.hold_page_message(channel, message)) return TRUE;
        router->receive(channel, message);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        // FALSE leaves the other kinds of decision, such as those on a response, to WebKit's
        // default.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No page opens windows of its own. A clicked web link goes to the system browser.
            if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                webkit_navigation_action_is_user_gesture(action) && is_web_uri(address)) {
                GError* error = nullptr;
                if (!g_app_info_launch_default_for_uri(address.c_str(), new_user_launch_context().get(), &error)) {
                    log_warn(LOG_TARGET, "open '{}' in the system browser: {}", address, error->message);
                    g_error_free(error);
                }
            } else {
                log_warn(LOG_TARGET, "window '{}': refused to open a new window for '{}'", self->label_, address);
            }
            // Ignored also when the link was handed to the system browser; otherwise the view
            // would go on with its own request for a new window.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A refused navigation leaves the current page in place. The blank page is let through
        // although it lies outside the application origin.
        if (is_app_uri(address) || address == "about:blank") {
            webkit_policy_decision_use(decision);
        } else {
            log_warn(LOG_TARGET, "window '{}': refused navigation to '{}'", self->label_, address);
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    // Null means that no view is provided, so a script's attempt to open a window yields none even
    // if a request gets past the policy check.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        // FALSE leaves the dialog to WebKit's own handling when there is no window to put it on;
        // TRUE says it has been handled here.
        if (!self->impl_->window) return FALSE;
        show_script_dialog(GTK_WINDOW(self->impl_->window), self->shell_.options().product_name, dialog);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        // A new document gets a channel of its own; the old page's listeners go with its channel.
        if (event == WEBKIT_LOAD_COMMITTED) {
            auto& impl = *self->impl_;
            auto* router = self->shell_.options().router;
            // The order counts: the old channel leaves the router before the new one is attached,
            // and raising the generation below makes deliveries still queued for the old page stop
            // in deliver.
            detach_channel(impl, router);
            const char* uri = webkit_web_view_get_uri(impl.view);
            // Whether the channel is local follows from the address that was really committed, not
            // from the page the window was asked to open.
            impl.channel = std::make_shared<WebViewChannel>(self->weak_from_this(), self->label_,
                                                            uri && is_app_uri(uri), ++impl.generation);
            if (router) router->attach(impl.channel);
        }
        if (event == WEBKIT_LOAD_FINISHED) {
            self->impl_->loaded = true;
            if (!self->impl_->paint_probe_started) {
                // Set before the probe starts, so later loads in the same window do not measure
                // again and the figure stays that of the first page. The script waits for two
                // nested animation frames because the first callback runs before its frame is
                // painted; the second proves that a frame has passed.
                self->impl_->paint_probe_started = true;
                // Weak, so that a script that answers late or not at all does not keep the window
                // object alive.
                std::weak_ptr<ShellWindow> weak = self->weak_from_this();
                // The answer is how long ago the page first showed content, in ms (-1 when
                // the engine keeps no paint timing).
                self->evaluate(
                    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
                    "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                    "return p ? performance.now() - p.startTime : -1",
                    [weak](Result<std::string> since) {
                        auto window = weak.lock();
                        if (!window) return;
                        // A failed probe leaves the time unset but still marks the window as
                        // painted below, so callers waiting for the first paint are released
                        // either way.
                        if (since) window->impl_->first_content = first_content_time(*since);
                        mark_painted(*window->impl_);
                    });
            }
        }
    }

    // Main thread. Runs the waiters once; later calls find them gone.
    static void mark_painted(ShellWindow::Impl& impl) {
        impl.painted = true;
        // The list is moved out before any waiter runs, so a waiter that leads back here cannot
        // run the others a second time or change the list being walked.
        auto waiters = std::move(impl.paint_waiters);
        impl.paint_waiters.clear();
        for (auto& done : waiters) done();
    }

    static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        log_error(LOG_TARGET, "window '{}': web process ended ({})", self->label_, static_cast<int>(reason));
        return FALSE;
    }

    // Asks the window's handler whether it may close. TRUE stops GTK and keeps the window; FALSE
    // lets GTK destroy it, which then leads to on_destroy. Without a handler the close goes ahead.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        WindowEvent event(WindowEvent::Kind::CloseRequested);
        // The handler may drop the last other reference to this window; this one holds it until
        // the callback returns.
        auto keep = self->shared_from_this();
        if (self->impl_->handler) self->impl_->handler(event);
        return event.close_prevented() ? TRUE : FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        auto& impl = *self->impl_;
        // GTK sends this event for moves as well. Comparing with the last size lets only real size
        // changes through, so dragging an 800 by 600 window around reports nothing.
        if (configure->width != impl.last_width || configure->height != impl.last_height) {
            impl.last_width = configure->width;
            impl.last_height = configure->height;
            // The program's own handler hears of the new size before the page does. The page event
            // goes to this window's label alone.
            WindowEvent event(WindowEvent::Kind::Resized);
            if (impl.handler) impl.handler(event);
            runtime::EventBus::global().emit_to(self->label_, "ql://resize",
                                                nlohmann::ordered_json{{"width", configure->width}, {"height", configure->height}});
        }
        return FALSE;
    }

    // Frameless windows have no borders to grab: a press at the edge of the page starts a
    // resize from that edge.
    static gboolean on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        auto& impl = *self->impl_;
        // A double click also arrives as a separate event type, which is left out here so that one
        // press starts at most one resize.
        if (impl.spec.decorated || !impl.spec.resizable || press->button != 1 || press->type != GDK_BUTTON_PRESS)
            return FALSE;
        if (gtk_window_is_maximized(GTK_WINDOW(impl.window))) return FALSE;
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(impl.window), &width, &height);
        // In a window 800 pixels wide, x from 0 up to but not including 5 is the left edge and x
        // from 795 the right one. The view fills the window, so its coordinates can be compared
        // with the window's size.
        const bool left = press->x < RESIZE_BORDER, right = press->x >= width - RESIZE_BORDER;
        const bool top = press->y < RESIZE_BORDER, bottom = press->y >= height - RESIZE_BORDER;
        if (!left && !right && !top && !bottom) return FALSE;
        // Corners come before sides: a press at (2, 3) is both top and left and gives the
        // north-west corner. In a window so small that a press touches opposite edges, top wins
        // over bottom and left over right.
        GdkWindowEdge edge = top ? (left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                           : bottom ? (left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                                    : (left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST);
        // The window manager takes the drag over from here and needs root coordinates and the time
        // of the press. TRUE then keeps the press away from the page.
        gtk_window_begin_resize_drag(GTK_WINDOW(impl.window), edge, static_cast<gint>(press->button),
                                     static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time);
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<ShellWindow*>(data);
        // window_destroyed below may release the shell's reference; without this one the object
        // could be freed while the callback still uses it.
        auto keep = self->shared_from_this();
        // The pointers are cleared before the handler runs, so a handler that calls back into the
        // window finds it gone and does not touch a widget that is being destroyed.
        self->impl_->window = nullptr;
        self->impl_->view = nullptr;
        detach_channel(*self->impl_, self->shell_.options().router);
        if (self->impl_->content) {
            g_signal_handlers_disconnect_by_data(self->impl_->content, self);
            g_object_unref(self->impl_->content);
            self->impl_->content = nullptr;
        }
        WindowEvent event(WindowEvent::Kind::Destroyed);
        if (self->impl_->handler) self->impl_->handler(event);
        // The shell is told last, after the handler has seen the Destroyed event.
        self->shell_.window_destroyed(self->label_);
    }
};

// The steps depend on each other: the content manager gets its handler, script and style sheet
// before the view is built with it, and the signals are connected before the page starts to load.
std::shared_ptr<ShellWindow> WindowFactory::make(Shell& shell, const WindowSpec& spec, WebKitWebContext* context,
                                                 bool held, WebKitWebView* related, const std::string& style_sheet) {
    // Owned by a shared pointer from the start, because the callbacks call shared_from_this and
    // weak_from_this on it.
    std::shared_ptr<ShellWindow> self(new ShellWindow(shell, spec.label));
    auto& impl = *self->impl_;
    impl.spec = spec;
    impl.held = held;

    // This reference stays with the window object until let_go or on_destroy gives it up.
    impl.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(impl.content, IPC_HANDLER_NAME, nullptr);
    g_signal_connect(impl.content, (std::string("script-message-with-reply-received::") + IPC_HANDLER_NAME).c_str(),
                     G_CALLBACK(on_script_message), self.get());
    // Injected at document start, so it is in place before the page's own scripts run, and into
    // the top frame only, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.content, script);
    webkit_user_script_unref(script);
    if (!style_sheet.empty()) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(style_sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(impl.content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, shell.options().developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    // The views show only the program's own pages, and the speech page plays the audio it has
    // just made without a click of its own (the click went to Generate, answered much later).
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Looked up once per process; later windows reuse the answer.
    static const bool gpu = gpu_available();
    if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    turn_off_idle_collections(settings);

    // The gesture setting alone is not enough: a view's own autoplay policy starts media only
    // without sound unless told otherwise.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    // A related view brings its own web context (the same one): WebKit refuses both at once.
    impl.view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                       impl.content, "settings", settings, "website-policies", policies,
                                                       nullptr))
                        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                       impl.content, "settings", settings, "website-policies", policies,
                                                       nullptr));
    // The view took its own references to the policies and settings when it was built, so ours can
    // go.
    g_object_unref(policies);
    g_object_unref(settings);
    webkit_web_view_set_zoom_level(impl.view, 1.0);
    // The web view paints an opaque background of its own by default, which would cover a
    // transparent window.
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(impl.view, &clear);
    }
    // A window the user cannot resize takes its size from its content's request.
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(impl.view), spec.width, spec.height);
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(impl.view, "create", G_CALLBACK(on_create), self.get());
    g_signal_connect(impl.view, "script-dialog", G_CALLBACK(on_script_dialog), self.get());
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), self.get());
    g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
    // Connected on the view, since it covers the whole window and receives the press. The handler
    // runs before the view's own one, so it can claim a press at the edge before the page sees it.
    g_signal_connect(impl.view, "button-press-event", G_CALLBACK(on_button_press), self.get());

    impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl.window);
    // The widget carries its own copy of the label, freed with it, so the label can be read from
    // the GTK window alone.
    g_object_set_data_full(G_OBJECT(window), WINDOW_LABEL_KEY, g_strdup(spec.label.c_str()), g_free);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_decorated(window, spec.decorated);
    gtk_window_set_resizable(window, spec.resizable);
    // The mask tells GTK which fields count. With max_width 1000 and max_height 0 the limit is
    // 1000 by G_MAXINT, so only the width is bounded; a plain 0 would be taken as a limit of zero.
    if (spec.min_width > 0 || spec.min_height > 0 || spec.max_width > 0 || spec.max_height > 0) {
        GdkGeometry hints{};
        int mask = 0;
        if (spec.min_width > 0 || spec.min_height > 0) {
            hints.min_width = spec.min_width;
            hints.min_height = spec.min_height;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (spec.max_width > 0 || spec.max_height > 0) {
            hints.max_width = spec.max_width > 0 ? spec.max_width : G_MAXINT;
            hints.max_height = spec.max_height > 0 ? spec.max_height : G_MAXINT;
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    apply_desktop_options(window, spec);
    gtk_window_set_focus_on_map(window, spec.focused);
    // The container takes over the view's floating reference. Destroying the window therefore ends
    // the view too, and `impl.view` is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(on_delete), self.get());
    g_signal_connect(impl.window, "configure-event", G_CALLBACK(on_configure), self.get());
    g_signal_connect(impl.window, "destroy", G_CALLBACK(on_destroy), self.get());

    webkit_web_view_load_uri(impl.view, app_address(spec.page).c_str());
    // A held window still loads its page. What the definition says about visibility is kept in
    // `show_requested` until release acts on it.
    if (held) {
        gtk_widget_set_sensitive(impl.window, FALSE);
        impl.show_requested = spec.visible;
    } else if (spec.visible) {
        gtk_widget_show_all(impl.window);
    }
    return self;
}

std::shared_ptr<ShellWindow> make_window(Shell& shell, const WindowSpec& spec, WebKitWebContext* context, bool held,
                                         WebKitWebView* related, const std::string& style_sheet) {
    return WindowFactory::make(shell, spec, context, held, related, style_sheet);
}

// ----- ShellWindow ----------------------------------------------------------------------

ShellWindow::ShellWindow(Shell& shell, std::string label)
    : shell_(shell), label_(std::move(label)), impl_(std::make_unique<Impl>()) {}

// The last reference may be dropped on any thread, but GTK may be used on the main one only. The
// posted lambda captures just the widget, because this object no longer exists when it runs.
ShellWindow::~ShellWindow() {
    GtkWidget* window = WindowFactory::let_go(*this);
    if (!window) return;
    if (on_main_thread()) gtk_widget_destroy(window);
    else post_to_main([window] { gtk_widget_destroy(window); });
}

// Unlike destroy, this raises no Destroyed event and does not report to the shell, because let_go
// cuts the handlers first. It calls GTK without a hop, so it belongs on the main thread.
void ShellWindow::close_for_exit() {
    if (GtkWidget* window = WindowFactory::let_go(*this)) gtk_widget_destroy(window);
}

// On a held window this only notes the wish; release shows it later.
void ShellWindow::show() {
    run_on_main([this] {
        if (impl_->held) impl_->show_requested = true;
        else if (impl_->window) gtk_widget_show_all(impl_->window);
    });
}

// Must be called on the main thread, as it touches the widgets directly. A second call does
// nothing. Input is switched on before the window appears, so it is never shown insensitive by
// this step.
void ShellWindow::release() {
    if (!impl_->held) return;
    impl_->held = false;
    if (!impl_->window) return;
    gtk_widget_set_sensitive(impl_->window, TRUE);
    if (impl_->show_requested) gtk_widget_show_all(impl_->window);
}

void ShellWindow::unminimize() {
    run_on_main([this] {
        if (impl_->window) gtk_window_deiconify(GTK_WINDOW(impl_->window));
    });
}

void ShellWindow::set_focus() {
    run_on_main([this] {
        // Presenting would show a held window.
        if (impl_->window && !impl_->held) gtk_window_present(GTK_WINDOW(impl_->window));
    });
}

void ShellWindow::minimize() {
    run_on_main([this] {
        if (impl_->window) gtk_window_iconify(GTK_WINDOW(impl_->window));
    });
}

// The state is read and changed within one main-thread task, so no other main-thread work comes
// between the two.
void ShellWindow::toggle_maximize() {
    run_on_main([this] {
        if (!impl_->window) return;
        GtkWindow* w = GTK_WINDOW(impl_->window);
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
    });
}

bool ShellWindow::is_maximized() const {
    return run_on_main([this] { return impl_->window && gtk_window_is_maximized(GTK_WINDOW(impl_->window)); });
}

// Goes the same way as the close button: GTK raises "delete-event", on_delete asks the handler,
// and the handler may keep the window open.
void ShellWindow::close() {
    // Asynchronous on purpose: the close handler may ask the shell to exit.
    auto self = shared_from_this();
    post_to_main([self] {
        if (self->impl_->window) gtk_window_close(GTK_WINDOW(self->impl_->window));
    });
}

// Does not ask the handler first, so it cannot be prevented. The "destroy" signal still runs
// on_destroy, which delivers Destroyed and clears the pointers, so a second call finds no window.
void ShellWindow::destroy() {
    run_on_main([this] {
        if (impl_->window) gtk_widget_destroy(impl_->window);
    });
}

// The text belongs to GTK, so it is copied while still on the main thread. A window that is gone
// or has no title gives an empty string.
std::string ShellWindow::title() const {
    return run_on_main([this] {
        const char* t = impl_->window ? gtk_window_get_title(GTK_WINDOW(impl_->window)) : nullptr;
        return std::string(t ? t : "");
    });
}

// A page call carries no mouse event, so the position is read from the seat's pointer, the left
// button is assumed and the current time stands in for the press time. Without a pointer device
// the drag starts from (0, 0).
void ShellWindow::start_dragging() {
    run_on_main([this] {
        if (!impl_->window) return;
        GdkDisplay* display = gtk_widget_get_display(impl_->window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
    });
}

Result<void> ShellWindow::set_icon_rgba(std::uint32_t width, std::uint32_t height,
                                        const std::vector<std::uint8_t>& rgba) {
    // Four bytes per pixel are required: 64 by 64 needs exactly 16384. The product is formed in
    // size_t because 32 bits would overflow for large sizes, and a wrapped product could match a
    // buffer that is too short.
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
        return Error{ErrorKind::InvalidInput, "the icon has no pixels or the wrong size"};
    Result<void> outcome;
    // Capturing by reference works because run_on_main returns only after the lambda has run.
    run_on_main([this, width, height, &rgba, &outcome] {
        if (!impl_->window) {
            outcome = Error{ErrorKind::NotFound, "the window is gone"};
            return;
        }
        // The pixbuf copies the pixels, so the caller's buffer may go afterwards.
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        // Rows follow each other without padding, so the stride is width times 4, for example 256
        // bytes for 64 pixels. TRUE and 8 stand for an alpha channel and 8 bits per sample.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                      static_cast<int>(height), static_cast<int>(width * 4));
        g_bytes_unref(bytes);
        if (!pixbuf) {
            outcome = Error{ErrorKind::Internal, "the icon could not be converted"};
            return;
        }
        // The window keeps its own reference to the icon, so ours is dropped next.
        gtk_window_set_icon(GTK_WINDOW(impl_->window), pixbuf);
        g_object_unref(pixbuf);
    });
    return outcome;
}

void ShellWindow::resize(int width, int height) {
    run_on_main([this, width, height] {
        if (impl_->window) gtk_window_resize(GTK_WINDOW(impl_->window), width, height);
    });
}

WindowGeometry ShellWindow::geometry() const {
    return run_on_main([this] {
        WindowGeometry g;
        if (!impl_->window) return g;
        GtkWindow* w = GTK_WINDOW(impl_->window);
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        // Until the widget is realized there is no GDK window; position and size then stay 0 while
        // the flags further down are still read. The extents include the window manager's frame,
        // so they can be larger than the page.
        if (gdk) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            g.x = frame.x;
            g.y = frame.y;
            g.width = frame.width;
            g.height = frame.height;
            g.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        }
        // The widget flag says only that showing was asked for. The window also has to be mapped
        // on the display to count as visible.
        g.visible = gtk_widget_get_visible(impl_->window) && gdk && gdk_window_is_viewable(gdk);
        g.decorated = gtk_window_get_decorated(w);
        g.maximized = gtk_window_is_maximized(w);
        g.focused = gtk_window_is_active(w);
        return g;
    });
}

std::string ShellWindow::current_uri() const {
    return run_on_main([this] {
        const char* uri = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
        return std::string(uri ? uri : "");
    });
}

// Answers from the stored flag without going to the main thread. It turns true at the first
// finished load, and a later navigation in the same window does not reset it here.
bool ShellWindow::page_loaded() const { return impl_->loaded; }

void ShellWindow::set_event_handler(std::function<void(WindowEvent&)> handler) {
    // The handler is swapped on the main thread, where the events are delivered, so no event meets
    // a half-changed one. `mutable` is what allows it to be moved out of the capture.
    run_on_main([this, h = std::move(handler)]() mutable { impl_->handler = std::move(h); });
}

namespace {

// Carries the callback through WebKit's untyped data pointer. It is allocated in evaluate and
// owned again by on_evaluated.
struct EvalState {
    std::function<void(Result<std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Taking ownership first frees the state on every way out.
    std::unique_ptr<EvalState> state(static_cast<EvalState*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // There is no value when the script threw or could not run. The caller then gets the engine's
    // message as an error.
    if (!value) {
        std::string message = error ? error->message : "script failed";
        if (error) g_error_free(error);
        state->done(Error{ErrorKind::Internal, message});
        return;
    }
    // Undefined has no JSON form, so a script that returns nothing answers "null". Other results
    // keep their JSON shape: the number 1.5 gives 1.5, while a text comes with its quotes.
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        gchar* text = jsc_value_to_json(value, 0);
        if (text) json = text;
        g_free(text);
    }
    g_object_unref(value);
    state->done(json);
}

struct SnapshotState {
    std::filesystem::path file;
    std::function<void(Result<void>)> done;
};

// Errors keep their cause apart: Internal when WebKit delivers no picture, Io when the picture
// exists but cannot be written to the file.
void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotState> state(static_cast<SnapshotState*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        std::string message = error ? error->message : "snapshot failed";
        if (error) g_error_free(error);
        state->done(Error{ErrorKind::Internal, message});
        return;
    }
    const auto status = cairo_surface_write_to_png(surface, state->file.c_str());
    // The surface is ours once WebKit hands it over; it can go before the status is looked at,
    // since the status is a plain value.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        state->done(Error{ErrorKind::Io, "write snapshot '" + state->file.string() + "': " + cairo_status_to_string(status)});
    else
        state->done({});
}

}  // namespace

// The text is the body of an async function, so it must use `return` to answer and may use
// `await`. `done` runs later on the main thread, with the result as JSON or with an error.
void ShellWindow::evaluate(std::string function_body, std::function<void(Result<std::string>)> done) {
    auto self = shared_from_this();
    // Holding the window keeps the object alive until the script has been started; the callback
    // state does not hold it after that.
    post_to_main([self, body = std::move(function_body), done = std::move(done)]() mutable {
        if (!self->impl_->view) {
            done(Error{ErrorKind::Closed, "window '" + self->label_ + "' is gone"});
            return;
        }
        webkit_web_view_call_async_javascript_function(self->impl_->view, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                       new EvalState{std::move(done)});
    });
}

void ShellWindow::when_first_painted(std::function<void()> done) {
    auto self = shared_from_this();
    post_to_main([self, done = std::move(done)]() mutable {
        // Checked on the main thread, where mark_painted runs too, so no paint can slip in between
        // this test and the line that adds the waiter.
        if (self->impl_->painted) {
            done();
            return;
        }
        self->impl_->paint_waiters.push_back(std::move(done));
        // The timer gets a weak pointer on the heap, so it does not prolong the window's life. The
        // destroy function given to the timer deletes it.
        auto* weak = new std::weak_ptr<ShellWindow>(self);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(FIRST_PAINT_FALLBACK.count()),
            [](gpointer data) -> gboolean {
                // Ends the wait even when the probe has not answered. It runs all waiters, not
                // just its own; the timers of the others then find `painted` set and do nothing.
                if (auto window = static_cast<std::weak_ptr<ShellWindow>*>(data)->lock())
                    if (!window->impl_->painted) WindowFactory::mark_painted(*window->impl_);
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer data) { delete static_cast<std::weak_ptr<ShellWindow>*>(data); });
    });
}

std::optional<std::chrono::steady_clock::time_point> ShellWindow::first_content_painted() const {
    // Empty until the probe has answered, and it stays empty when the answer was an error or no
    // usable figure. A window can thus count as painted without having a time.
    return impl_->first_content;
}

void ShellWindow::snapshot_png(std::filesystem::path file, std::function<void(Result<void>)> done) {
    auto self = shared_from_this();
    post_to_main([self, file = std::move(file), done = std::move(done)]() mutable {
        if (!self->impl_->view) {
            done(Error{ErrorKind::Closed, "window '" + self->label_ + "' is gone"});
            return;
        }
        // Only the part of the page now visible in the view is captured, not the whole document.
        // The state made here is released in on_snapshot.
        webkit_web_view_get_snapshot(self->impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, on_snapshot, new SnapshotState{std::move(file), std::move(done)});
    });
}

namespace {

// Guards the file below, which set_print_to_file may change while the main thread starts a print.
std::mutex g_print_mutex;
std::optional<std::filesystem::path> g_print_file;

// Returns a copy, so the lock is not held while the print job is set up.
std::optional<std::filesystem::path> print_file() {
    std::lock_guard lock(g_print_mutex);
    return g_print_file;
}

// Only logs. WebKit emits "finished" after "failed" as well, and that handler releases the
// operation.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    log_warn(LOG_TARGET, "print failed: {}", error ? error->message : "unknown error");
}

}  // namespace

// Applies to every window of the process, from the next print on. Passing no path brings the print
// dialog back.
void set_print_to_file(std::optional<std::filesystem::path> pdf) {
    std::lock_guard lock(g_print_mutex);
    g_print_file = std::move(pdf);
}

void ShellWindow::print() {
    auto self = shared_from_this();
    post_to_main([self] {
        if (!self->impl_->view) return;
        WebKitPrintOperation* op = webkit_print_operation_new(self->impl_->view);
        g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
        // The operation lives until its print job has finished.
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) { g_object_unref(o); }),
                         nullptr);
        // With a file set the job runs without a dialog, through GTK's printer that writes to a
        // file.
        if (auto file = print_file()) {
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, "Print to File");
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
            webkit_print_operation_set_print_settings(op, settings);
            g_object_unref(settings);
            // Returns before the job is done, so the operation must not be released here; the
            // "finished" handler does that.
            webkit_print_operation_print(op);
            return;
        }
        // A cancelled dialog prints nothing and sends no "finished": release it here.
        if (webkit_print_operation_run_dialog(op, GTK_WINDOW(self->impl_->window)) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
            g_object_unref(op);
    });
}

}  // namespace ql::platform::shell
