#pragma once
// Callbacks that other subsystems hand around and that emit events of their own, and the
// one-shot wrapper for callbacks that run at most once. Emits that fail are dropped.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/events.h"
#include "shared/audio_error_kind.h"

namespace ql::shared {

// The user text of an audio error kind ("Microphone permission denied", …).
std::string_view recording_error_text(shared::AudioErrorKind kind);

// Emits `recording-error` with the kind's user text as a JSON string payload.
class RecordingErrorEmitter {
public:
    explicit RecordingErrorEmitter(runtime::EventBus& bus) : bus_(&bus) {}
    void operator()(shared::AudioErrorKind kind) const;

private:
    runtime::EventBus* bus_;
};

// Emits `transcription-warning` whose payload is a JSON string holding
// {"code":"consumer_gone","message":""}.
class ConsumerGoneEmitter {
public:
    explicit ConsumerGoneEmitter(runtime::EventBus& bus) : bus_(&bus) {}
    void operator()() const;

private:
    runtime::EventBus* bus_;
};

// The `transcription-warning` payload for a code and message: a JSON string whose content
// is the compact object {"code":…,"message":…}.
nlohmann::ordered_json transcription_warning_payload(std::string_view code, std::string_view message);

// Removes a native event listener when called.
class ListenerRemoval {
public:
    ListenerRemoval(runtime::EventBus& bus, runtime::ListenerId id) : bus_(&bus), id_(id) {}
    void operator()() const { bus_->unlisten(id_); }

private:
    runtime::EventBus* bus_;
    runtime::ListenerId id_;
};

// Runs the wrapped callback at most once, then releases it (and what it captured).
// Further calls do nothing. Safe to call from several threads.
template <class... Args>
class OneShot {
public:
    explicit OneShot(std::function<void(Args...)> f) : state_(std::make_shared<State>(std::move(f))) {}
    void operator()(Args... args) const {
        std::function<void(Args...)> f;
        {
            std::lock_guard lock(state_->mutex);
            f = std::move(state_->f);
            state_->f = nullptr;
        }
        if (f) f(std::forward<Args>(args)...);
    }

private:
    struct State {
        explicit State(std::function<void(Args...)> fn) : f(std::move(fn)) {}
        std::mutex mutex;
        std::function<void(Args...)> f;
    };
    std::shared_ptr<State> state_;
};

}  // namespace ql::shared
