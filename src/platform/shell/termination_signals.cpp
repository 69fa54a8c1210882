#include "platform/shell/termination_signals.h"

#include <signal.h>

#include <vector>

#include <glib-unix.h>

namespace ql::platform::shell {

struct TerminationSignals::Impl {
    // One per signal; the GLib source hands the name back with it.
    struct Watch {
        Impl* owner;
        const char* name;
    };
    std::function<void(std::string_view)> on_signal;
    std::vector<std::unique_ptr<Watch>> watches;
    std::vector<guint> sources;
};

std::unique_ptr<TerminationSignals> TerminationSignals::watch(std::function<void(std::string_view)> on_signal) {
    auto impl = std::make_unique<Impl>();
    impl->on_signal = std::move(on_signal);
    const std::pair<int, const char*> watched[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const auto& [number, name] : watched) {
        impl->watches.push_back(std::make_unique<Impl::Watch>(Impl::Watch{impl.get(), name}));
        // GLib's own handler only marks the signal; the callback runs later in the main loop,
        // where the program may do anything.
        impl->sources.push_back(g_unix_signal_add(
            number,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Impl::Watch*>(data);
                if (w->owner->on_signal) w->owner->on_signal(w->name);
                return G_SOURCE_CONTINUE;
            },
            impl->watches.back().get()));
    }
    return std::unique_ptr<TerminationSignals>(new TerminationSignals(std::move(impl)));
}

TerminationSignals::TerminationSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Removing a signal's last source gives it back its default action.
TerminationSignals::~TerminationSignals() {
    for (guint id : impl_->sources)
        if (id != 0) g_source_remove(id);
}

}  // namespace ql::platform::shell
