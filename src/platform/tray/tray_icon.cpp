#include "platform/tray/tray_icon.h"

#include <optional>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/shell/main_thread.h"

namespace ql::platform::tray {
namespace {

// Each item keeps its id in the object's data; GTK frees the copy with the item.
constexpr const char* ID_KEY = "ql-tray-id";

}  // namespace

// An indicator without the library's fallback to an XEmbed status icon: that fallback, taken
// while no tray area is registered, crashes the process from a timer. Without a tray area
// the icon is simply not shown; it appears once a desktop registers one.
struct QlIndicator {
    AppIndicator parent;
};
struct QlIndicatorClass {
    AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(QlIndicator, ql_indicator, APP_INDICATOR_TYPE)
static void ql_indicator_class_init(QlIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = nullptr;
    APP_INDICATOR_CLASS(klass)->unfallback = nullptr;
}
static void ql_indicator_init(QlIndicator*) {}

struct TrayIcon::Impl {
    AppIndicator* indicator = nullptr;
    std::function<void(const std::string&)> on_item;

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ID_KEY));
        if (id && self->on_item) self->on_item(id);
    }

    // The indicator keeps one menu for its life; a new menu replaces its rows, which the
    // desktop's copy follows. Swapping whole menus races with the indicator's own timers.
    GtkWidget* menu = nullptr;
    // What the menu shows. A refresh that changes nothing keeps the rows: rebuilt rows get
    // new ids, and a click the desktop sent for the old row would be lost.
    std::optional<Menu> shown;

    void fill(const Menu& rows) {
        if (shown == rows) return;
        shown = rows;
        GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
        g_list_free(old);
        for (const auto& row : rows) {
            GtkWidget* item = row.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(row.label.c_str());
            gtk_widget_set_sensitive(item, row.enabled);
            if (row.id) {
                g_object_set_data_full(G_OBJECT(item), ID_KEY, g_strdup(row.id->c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
    }
};

TrayIcon::TrayIcon() : impl_(std::make_unique<Impl>()) {}

TrayIcon::~TrayIcon() {
    AppIndicator* indicator = impl_->indicator;
    if (!indicator) return;
    shell::run_on_main([indicator] {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
    });
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
    std::unique_ptr<TrayIcon> icon(new TrayIcon());
    icon->impl_->on_item = std::move(options.on_item);
    shell::run_on_main([&] {
        auto& impl = *icon->impl_;
        // The theme path plus the file's stem names the icon without an installed theme.
        impl.indicator = APP_INDICATOR(g_object_new(ql_indicator_get_type(), "id", options.id.c_str(), "category",
                                                    "ApplicationStatus", "icon-name", options.icon_png.stem().c_str(),
                                                    "icon-theme-path", options.icon_png.parent_path().c_str(), nullptr));
        app_indicator_set_title(impl.indicator, options.title.c_str());
        impl.menu = gtk_menu_new();
        impl.fill(options.menu);
        app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
        app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    });
    if (!icon->impl_->indicator) return Error{ErrorKind::Unsupported, "the tray icon could not be created"};
    return icon;
}

Result<void> TrayIcon::set_menu(const Menu& menu) {
    shell::run_on_main([&] { impl_->fill(menu); });
    return {};
}

Result<void> write_icon_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
                            const std::vector<std::uint8_t>& rgba) {
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
        return Error{ErrorKind::InvalidInput, "the icon has no pixels or the wrong size"};
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                 static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return Error{ErrorKind::Io, "write icon '" + file.string() + "': " + message};
    }
    return {};
}

}  // namespace ql::platform::tray
