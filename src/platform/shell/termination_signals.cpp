#include "platform/shell/termination_signals.h"

#include <signal.h>

#include <iterator>
#include <utility>
#include <vector>

#include <glib-unix.h>

namespace ql::platform::shell {
namespace {

constexpr std::pair<int, const char*> WATCHED_SIGNALS[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

// One flag per watched signal, set by the holding handler (async-signal-safe).
volatile sig_atomic_t held_termination_signals[std::size(WATCHED_SIGNALS)] = {};

void note_held_termination_signal(int number) {
    for (std::size_t i = 0; i < std::size(WATCHED_SIGNALS); ++i)
        if (WATCHED_SIGNALS[i].first == number) held_termination_signals[i] = 1;
}

}  // namespace

void TerminationSignals::hold_until_watched() {
    struct sigaction sa {};
    sa.sa_handler = note_held_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const auto& [number, name] : WATCHED_SIGNALS) sigaction(number, &sa, nullptr);
}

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
    for (std::size_t i = 0; i < std::size(WATCHED_SIGNALS); ++i) {
        const auto& [number, name] = WATCHED_SIGNALS[i];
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
        // GLib's handler replaced the holding one; a signal it noted is sent again, to GLib.
        if (held_termination_signals[i]) {
            held_termination_signals[i] = 0;
            ::raise(number);
        }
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
