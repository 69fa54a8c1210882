/*
 * Stands in for the desktop's notification service on a private session bus and records each
 * Notify call. The first instance() call starts the bus, points the process's environment at it
 * and waits until a detached thread has registered the service. From then on that thread answers
 * D-Bus calls while tests read the records and set the behaviour through the same mutex-guarded
 * state. The server is shared by the whole process, so tests call reset() to drop what an earlier
 * one left.
 */
#include "support/notification_server.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/private_session_bus.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// The process id keeps test programs running side by side apart. Start and clean-up each compute
// this path, so it must come out the same both times.
fs::path bus_folder() { return fs::temp_directory_path() / ("ql-bus-" + std::to_string(::getpid())); }

constexpr const char* NOTIFICATIONS_INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
  </interface>
</node>)";

const std::vector<std::string> DEFAULT_CAPABILITIES = {"body", "actions"};

}  // namespace

// `lock` guards the calls and settings, and also the start-up result while it is handed over.
// `changed` signals both a finished start and a new call.
struct NotificationServer::Impl {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<NotifyCall> calls;
    std::vector<std::string> capabilities = DEFAULT_CAPABILITIES;
    std::optional<std::string> failure;
    std::uint32_t next_id = 1;

    std::string address;
    bool ready = false;
    std::string start_error;

    void handle(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
        const std::string name = method;
        if (name == "GetCapabilities") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            {
                // The capabilities are copied into the builder under the lock, which is released
                // before the reply is sent.
                std::lock_guard guard(lock);
                for (const auto& c : capabilities) g_variant_builder_add(&b, "s", c.c_str());
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "ql-test", "Quorumlane tests", "1.0", "1.2"));
        } else if (name == "Notify") {
            NotifyCall call;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The "&s" strings point into `params` and are copied below, while the two iterators
            // are allocated here and must be freed.
            g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                          &hints, &call.expire_timeout);
            call.app_name = app;
            call.app_icon = icon;
            call.summary = summary;
            call.body = body;
            const gchar* action = nullptr;
            while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) call.hint_keys.emplace_back(key);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            std::optional<std::string> fail;
            std::uint32_t id = 0;
            {
                std::lock_guard guard(lock);
                // A call set to fail is still recorded and uses up an id: after ids 1 and 2, a
                // failed call takes 3 and the next success returns 4. `replaces_id` is recorded
                // but does not affect the id returned.
                calls.push_back(std::move(call));
                fail = failure;
                id = next_id++;
            }
            // Waiters wake before the reply goes out, so a test may see the call before its sender
            // has the id.
            changed.notify_all();
            if (fail) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Test",
                                                           fail->c_str());
            } else {
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
            }
        } else if (name == "CloseNotification") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       method);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<Impl*>(self)->handle(method, params, invocation);
    }

    // The server's own connection, served on this thread's main context.
    void serve() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls for a registered object to the context that is the thread's default
        // at registration. Without this push they would go to the global default context, which
        // this thread does not run.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(NOTIFICATIONS_INTROSPECTION, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a client that finds the name
        // can already call it. Each step runs only if the one before it succeeded, and a failure
        // leaves its reason in `error`.
        if (node && g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, &error) > 0) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (reply) g_variant_unref(reply);
        }
        {
            // `ready` is set on failure too; otherwise instance() would wait for ever.
            std::lock_guard guard(lock);
            if (error) start_error = error->message;
            ready = true;
        }
        changed.notify_all();
        if (error) {
            g_error_free(error);
            return;
        }
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);  // until the process ends
    }
};

NotificationServer& NotificationServer::instance() {
    // A function-local static runs this start-up once, even when several threads arrive together.
    // The Impl is never deleted, because the detached thread uses it until the process ends.
    static NotificationServer server = [] {
        NotificationServer s;
        s.impl_ = new Impl();
        static PrivateSessionBus* bus = new PrivateSessionBus(bus_folder());
        // The bus is ended before its folder is removed, and the error code keeps a failed removal
        // from throwing during exit.
        std::atexit([] {
            delete bus;
            std::error_code ec;
            fs::remove_all(bus_folder(), ec);
        });
        s.impl_->address = bus->address();
        if (s.impl_->address.empty()) {
            s.impl_->start_error = "dbus-daemon did not start";
            return s;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s.impl_->address.c_str(), 1);
        // The address is already in the environment here. Code that opened the shared session
        // connection before the first instance() call keeps its old bus, so call this first.
        std::thread([impl = s.impl_] { impl->serve(); }).detach();
        std::unique_lock lock(s.impl_->lock);
        s.impl_->changed.wait(lock, [&] { return s.impl_->ready; });
        return s;
    }();
    // Reported on every call, so each test that relies on the server fails, not just the first.
    // Nothing writes the error after start-up, so no lock is needed.
    if (!server.impl_->start_error.empty()) ADD_FAILURE() << "notification bus: " << server.impl_->start_error;
    return server;
}

// Ids keep counting across a reset, so a later test never gets one an earlier test received.
void NotificationServer::reset() {
    std::lock_guard guard(impl_->lock);
    impl_->calls.clear();
    impl_->capabilities = DEFAULT_CAPABILITIES;
    impl_->failure.reset();
}

void NotificationServer::set_capabilities(std::vector<std::string> capabilities) {
    std::lock_guard guard(impl_->lock);
    impl_->capabilities = std::move(capabilities);
}

void NotificationServer::fail_notify_with(std::optional<std::string> message) {
    std::lock_guard guard(impl_->lock);
    // Stays in force for every following Notify until it is changed, set to nullopt or reset.
    impl_->failure = std::move(message);
}

std::vector<NotifyCall> NotificationServer::calls() const {
    std::lock_guard guard(impl_->lock);
    return impl_->calls;
}

bool NotificationServer::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->lock);
    // Counts all calls since the last reset, not just new ones: with two recorded, waiting for 2
    // returns at once and waiting for 3 needs one more. False means the time ran out.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->calls.size() >= count; });
}

// Needs no lock because the address is fixed before instance() first returns. It is empty when the
// bus did not start.
const std::string& NotificationServer::address() const { return impl_->address; }

}  // namespace ql::test
