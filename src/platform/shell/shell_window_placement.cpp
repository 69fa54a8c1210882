// Placement, stacking and input of shell windows: what the auxiliary windows need of X11.
#include <cmath>
#include <vector>

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

#include "platform/shell/main_thread.h"
#include "platform/shell/shell_window_impl.h"

namespace ql::platform::shell {
namespace {

// Motif window functions: what the window manager offers on the window's frame and menu.
void set_window_functions(GtkWidget* widget, gpointer data) {
    const auto* spec = static_cast<const WindowSpec*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    int functions = GDK_FUNC_MOVE;
    if (spec->resizable) functions |= GDK_FUNC_RESIZE;
    if (spec->minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (spec->maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (spec->closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

int window_scale(GtkWidget* w) { return w ? std::max(1, gtk_widget_get_scale_factor(w)) : 1; }

}  // namespace

void apply_desktop_options(GtkWindow* window, const WindowSpec& spec) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (spec.positioned) gtk_window_move(window, spec.x, spec.y);
    if (spec.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, rgba);
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    if (spec.always_on_top) gtk_window_set_keep_above(window, TRUE);
    if (spec.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
    }
    if (!spec.minimizable || !spec.maximizable || !spec.closable) {
        // The spec lives in the window's Impl as long as the widget.
        auto* copy = new WindowSpec(spec);
        g_signal_connect_data(widget, "realize", G_CALLBACK(set_window_functions), copy,
                              +[](gpointer data, GClosure*) { delete static_cast<WindowSpec*>(data); },
                              static_cast<GConnectFlags>(0));
    }
}

Monitors list_monitors() {
    return run_on_main([] {
        Monitors out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle r{};
            gdk_monitor_get_geometry(m, &r);
            const int s = std::max(1, gdk_monitor_get_scale_factor(m));
            out.all.push_back({r.x * s, r.y * s, r.width * s, r.height * s, s});
            if (m == primary) out.primary = i;
        }
        return out;
    });
}

void ShellWindow::hide() {
    run_on_main([this] {
        if (impl_->held) impl_->show_requested = false;
        else if (impl_->window) gtk_widget_hide(impl_->window);
    });
}

bool ShellWindow::is_visible() const {
    return run_on_main([this] { return impl_->window && !impl_->held && gtk_widget_get_visible(impl_->window); });
}

int ShellWindow::scale_factor() const { return run_on_main([this] { return window_scale(impl_->window); }); }

WindowGeometry ShellWindow::physical_frame() const {
    auto g = geometry();
    const int s = scale_factor();
    g.x *= s;
    g.y *= s;
    g.width *= s;
    g.height *= s;
    return g;
}

std::pair<int, int> ShellWindow::physical_inner_size() const {
    return run_on_main([this] {
        if (!impl_->window) return std::pair{0, 0};
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
        const int s = window_scale(impl_->window);
        return std::pair{w * s, h * s};
    });
}

void ShellWindow::move_physical(int x, int y) {
    run_on_main([this, x, y] {
        if (!impl_->window) return;
        const int s = window_scale(impl_->window);
        const int lx = static_cast<int>(std::floor(static_cast<double>(x) / s));
        const int ly = static_cast<int>(std::floor(static_cast<double>(y) / s));
        gtk_window_move(GTK_WINDOW(impl_->window), lx, ly);
        // Applied now, not at GTK's next layout pass, so a read right after sees it.
        if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) gdk_window_move(gdk, lx, ly);
    });
}

void ShellWindow::move_logical(double x, double y) {
    run_on_main([this, x, y] {
        if (!impl_->window) return;
        const int lx = static_cast<int>(std::lround(x)), ly = static_cast<int>(std::lround(y));
        gtk_window_move(GTK_WINDOW(impl_->window), lx, ly);
        if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) gdk_window_move(gdk, lx, ly);
    });
}

void ShellWindow::resize_logical(double width, double height) {
    run_on_main([this, width, height] {
        if (!impl_->window) return;
        const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
        if (!impl_->spec.resizable && impl_->view) gtk_widget_set_size_request(GTK_WIDGET(impl_->view), w, h);
        gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
        // A window the user cannot resize is sized now, fixed size hints included. Left to GTK's
        // next layout pass, a move's configure notification arriving first (the moves apply at
        // once) makes GTK take the old size as the answer and never ask for the new one.
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        if (impl_->spec.resizable || !gdk) return;
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = w;
        fixed.min_height = fixed.max_height = h;
        gdk_window_set_geometry_hints(gdk, &fixed, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        gdk_window_resize(gdk, w, h);
    });
}

void ShellWindow::set_keep_above(bool above) {
    run_on_main([this, above] {
        if (impl_->window) gtk_window_set_keep_above(GTK_WINDOW(impl_->window), above);
    });
}

void ShellWindow::set_input_passthrough(bool passthrough) {
    run_on_main([this, passthrough] {
        if (!impl_->window) return;
        if (passthrough) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(impl_->window, empty);
            cairo_region_destroy(empty);
        } else {
            gtk_widget_input_shape_combine_region(impl_->window, nullptr);
        }
    });
}

void ShellWindow::shape_to_discs(std::vector<ShapeDisc> discs) {
    run_on_main([this, discs = std::move(discs)] {
        GdkWindow* gdk = impl_->window ? gtk_widget_get_window(impl_->window) : nullptr;
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        // Straight to the X server: GDK sends a toplevel's new shape some time after it is asked
        // for, so a move sent meanwhile met the old cut, the pointer was outside the window for
        // a moment, and where no window manager holds the focus it went along. Sent here, the
        // cut reaches the server after the resizes and moves asked before it.
        Display* display = GDK_WINDOW_XDISPLAY(gdk);
        const Window xid = GDK_WINDOW_XID(gdk);
        if (discs.empty() || gdk_screen_is_composited(gtk_widget_get_screen(impl_->window))) {
            XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
            return;
        }
        // One rectangle per pixel row of each disc, in the window's physical pixels.
        const double s = window_scale(impl_->window);
        std::vector<XRectangle> rows;
        for (const auto& d : discs) {
            const double cx = d.cx * s, cy = d.cy * s, r = d.r * s;
            for (int y = static_cast<int>(std::floor(cy - r)); y < static_cast<int>(std::ceil(cy + r)); ++y) {
                const double dy = y + 0.5 - cy;
                if (std::abs(dy) >= r) continue;
                const double half = std::sqrt(r * r - dy * dy);
                const int x0 = static_cast<int>(std::floor(cx - half));
                const int x1 = static_cast<int>(std::ceil(cx + half));
                rows.push_back({static_cast<short>(x0), static_cast<short>(y), static_cast<unsigned short>(x1 - x0), 1});
            }
        }
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rows.data(), static_cast<int>(rows.size()), ShapeSet,
                                Unsorted);
    });
}

unsigned long ShellWindow::x11_id() const {
    return run_on_main([this]() -> unsigned long {
        GdkWindow* gdk = impl_->window ? gtk_widget_get_window(impl_->window) : nullptr;
        return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
    });
}

bool toplevel_has_keyboard(unsigned long x11_id) {
    return run_on_main([x11_id] {
        bool focused = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next) {
            GtkWindow* w = GTK_WINDOW(it->data);
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            if (gdk && GDK_IS_X11_WINDOW(gdk) && GDK_WINDOW_XID(gdk) == x11_id)
                focused = gtk_window_has_toplevel_focus(w) && gtk_window_is_active(w);
        }
        g_list_free(all);
        return focused;
    });
}

}  // namespace ql::platform::shell
