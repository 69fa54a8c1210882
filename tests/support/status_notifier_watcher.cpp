/*
 * Plays the desktop's side of the tray protocol on the session bus, so that a test can see and
 * click a program's tray icon. A thread with its own main loop owns the watcher name and stores
 * the items that register; the test's thread waits for them under the same mutex. Reading goes
 * from an item's properties to its "Menu" path, then to the menu's layout, which is flattened into
 * rows. A click sends a row's id back to that menu as an event.
 */
#include "support/status_notifier_watcher.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include <gtest/gtest.h>

namespace ql::test {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

// GDBus checks incoming calls against this description before it hands them on, so handle() can
// unpack its argument without testing the type.
constexpr const char* WATCHER_INTROSPECTION = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Walks the menu tree depth first, so a parent's row comes before those of its submenu: a root
// holding A (with A1 inside) and B gives A, A1, B. A node is its id, its properties and its
// children, each child boxed in a variant. The root is only a container and gives no row.
void flatten(GVariant* layout, std::vector<DbusMenuRow>& out, bool root) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    // The "@" formats hand out new references, released at the end of the function.
    g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
    if (!root) {
        DbusMenuRow row;
        row.id = id;
        const gchar* text = nullptr;
        // "&s" borrows the text from `props`, so it is copied into the row before `props` is
        // released. A property that is absent leaves the row's default.
        if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
        const gchar* type = nullptr;
        if (g_variant_lookup(props, "type", "&s", &type)) row.separator = std::string(type) == "separator";
        gboolean visible = TRUE;
        // A missing "visible" means visible. A hidden entry gives no row itself, but its children
        // are still walked.
        if (!g_variant_lookup(props, "visible", "b", &visible) || visible) out.push_back(row);
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        flatten(child, out, false);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

}  // namespace

// `lock` guards `items`, `owned` and `done`. The connection, context and loop are set before the
// thread starts and released after it has been joined, so they need no lock.
struct StatusNotifierWatcher::Impl {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<RegisteredItem> items;
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    bool owned = false;
    // True once the bus has answered the request for the name, either way; `owned` tells whether
    // the answer was yes.
    bool done = false;

    void handle(const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
        const std::string name = method;
        if (name == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            RegisteredItem item;
            // With sender ":1.42", the argument "/a/Item" gives that sender and path "/a/Item";
            // the argument "org.a.Item" gives sender "org.a.Item" and path "/StatusNotifierItem".
            item.sender = sender;
            // The argument is a bus name or an object path of the sender.
            item.path = service && service[0] == '/' ? service : "/StatusNotifierItem";
            if (service && service[0] != '/') item.sender = service;
            {
                std::lock_guard guard(lock);
                items.push_back(item);
            }
            changed.notify_all();
        }
        // Host registrations are answered here as well, with an empty reply; a caller left without
        // one would wait until its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<Impl*>(self)->handle(sender, method, params, invocation);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string name = property;
        // Claims a host is present, since a program may look for one before it shows a tray icon.
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        std::lock_guard guard(impl->lock);
        // Bus name and path are joined without a separator, as in ":1.42/StatusNotifierItem".
        for (const auto& i : impl->items) g_variant_builder_add(&b, "s", (i.sender + i.path).c_str());
        return g_variant_builder_end(&b);
    }

    static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        {
            std::lock_guard guard(impl->lock);
            impl->owned = true;
            impl->done = true;
        }
        impl->changed.notify_all();
    }

    // GDBus also calls this when the name could not be had at all. Setting `done` without `owned`
    // lets the constructor report that at once instead of sitting out its time limit.
    static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        {
            std::lock_guard guard(impl->lock);
            impl->done = true;
        }
        impl->changed.notify_all();
    }

    void serve() {
        // Must come first: GDBus delivers calls and name events to the context that is the
        // thread's default at registration. Without it they would go to the global context, which
        // this class does not run.
        g_main_context_push_thread_default(context);
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {nullptr}};
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_INTROSPECTION, nullptr);
        // The object is registered before the name is requested, so a program that sees the name
        // appear can call it straight away.
        g_dbus_connection_register_object(connection, WATCHER_PATH, info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        const guint owner = g_bus_own_name_on_connection(connection, WATCHER_NAME, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                         on_acquired, on_lost, this, nullptr);
        g_main_loop_run(loop);
        g_bus_unown_name(owner);
        g_main_context_pop_thread_default(context);
    }

    // Blocks the calling thread for up to 30 s, while the loop's thread stays free to serve the
    // watcher. Null means an error or a reply of another type than `reply_type`; otherwise the
    // caller must release the reply. `report` is false where a failure is expected and tried
    // again.
    GVariant* call(const RegisteredItem& item, const char* path, const char* interface, const char* method,
                   GVariant* params, const char* reply_type, bool report = true) const {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, item.sender.c_str(), path, interface, method, params,
                                                      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 30000,
                                                      nullptr, &error);
        if (!reply && report) ADD_FAILURE() << method << ": " << (error ? error->message : "no reply");
        if (error) g_error_free(error);
        return reply;
    }
};

StatusNotifierWatcher::StatusNotifierWatcher() : impl_(std::make_unique<Impl>()) {
    GError* error = nullptr;
    impl_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl_->connection) {
        ADD_FAILURE() << "session bus: " << (error ? error->message : "none");
        if (error) g_error_free(error);
        return;
    }
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([this] { impl_->serve(); });
    std::unique_lock guard(impl_->lock);
    // Waits for the bus's answer, so that a program started next finds the watcher in place.
    impl_->changed.wait_for(guard, std::chrono::seconds(10), [this] { return impl_->done; });
    if (!impl_->owned) ADD_FAILURE() << "could not own " << WATCHER_NAME;
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // `loop` is null when the constructor found no session bus; no thread was started then.
    // Otherwise the thread must be joined before the loop and context it runs on are released.
    if (impl_->loop) {
        g_main_loop_quit(impl_->loop);
        if (impl_->thread.joinable()) impl_->thread.join();
        g_main_loop_unref(impl_->loop);
        g_main_context_unref(impl_->context);
    }
    if (impl_->connection) g_object_unref(impl_->connection);
}

std::optional<RegisteredItem> StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(impl_->lock);
    if (!impl_->changed.wait_for(guard, timeout, [this] { return !impl_->items.empty(); })) return std::nullopt;
    // The item that registered first, as a copy; later ones are kept but not returned here.
    return impl_->items.front();
}

std::map<std::string, std::string> StatusNotifierWatcher::item_properties(const RegisteredItem& item) const {
    std::map<std::string, std::string> out;
    GVariant* reply = impl_->call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", ITEM_INTERFACE), "(a{sv})");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{sv})", &iter);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // g_variant_iter_loop releases `value` itself on each round, so the body neither unrefs it nor
    // leaves the loop early. Values other than strings, object paths and booleans are skipped.
    while (g_variant_iter_loop(iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            out[key] = g_variant_get_string(value, nullptr);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            out[key] = g_variant_get_boolean(value) ? "true" : "false";
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

std::vector<DbusMenuRow> StatusNotifierWatcher::menu_layout(const RegisteredItem& item) const {
    std::vector<DbusMenuRow> rows;
    const auto menu = item_properties(item)["Menu"];
    if (menu.empty()) return rows;
    const gchar* const none[] = {nullptr};
    // Asks for the whole tree: parent 0 is the root, depth -1 sets no limit, and the empty name
    // list stands for all properties. The reply holds a revision number and then the layout, hence
    // child 1 below.
    GVariant* reply = impl_->call(item, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
    if (!reply) return rows;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    flatten(layout, rows, true);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return rows;
}

bool StatusNotifierWatcher::click(const RegisteredItem& item, std::int32_t id) const {
    const auto menu = item_properties(item)["Menu"];
    if (menu.empty()) return false;
    // A reply shows that the program took the event, not that the action behind it has finished.
    GVariant* reply = impl_->call(item, menu.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

// Tries at least once, even with a zero timeout. The program may rebuild its menu between the
// layout call and the click, which can make the row's id stale, so each round reads the menu path
// and layout afresh.
bool StatusNotifierWatcher::click_label(const RegisteredItem& item, const std::string& label,
                                        std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const auto menu = item_properties(item)["Menu"];
        for (const auto& row : menu_layout(item)) {
            if (row.label != label || menu.empty()) continue;
            // A refused click is not reported, as the next round may succeed; failures to read the
            // properties or the layout still are.
            GVariant* reply = impl_->call(item, menu.c_str(), "com.canonical.dbusmenu", "Event",
                                          g_variant_new("(isvu)", row.id, "clicked", g_variant_new_int32(0), 0u), "()",
                                          false);
            if (reply) {
                g_variant_unref(reply);
                return true;
            }
            // Rows after a refused one come from the same, perhaps outdated layout, so they are
            // not tried.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the tray menu never took a click on \"" << label << "\"";
    return false;
}

}  // namespace ql::test
