/*
 * Connects a running recording to the event bus and back. Errors go out as events and may lead to
 * a background stop; transcript updates come in and become segments of the saver. The listener and
 * the live-lines source look the manager up in RECORDING_MANAGER under its lock at each call, so
 * they hold no pointer to it.
 */
#include "recording/start_callbacks.h"

#include "dispatch/app_handle.h"
#include "persistence/recording_saver.h"
#include "recording/recording_manager.h"
#include "recording/stop_entry.h"
#include "shared/emitters.h"
#include "shared/predicates.h"
#include "shared/transcript_update.h"

namespace ql::recording {

ListenerSlot TRANSCRIPT_LISTENER;

std::function<void(shared::AudioErrorKind)> recording_error_callback(dispatch::AppHandle& app,
                                                                    std::weak_ptr<RecordingState> state) {
    // Shared by copies of the callback, so together they request at most one stop.
    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    return [emit = shared::RecordingErrorEmitter(app.events()), &app, state = std::move(state),
            stop_requested](shared::AudioErrorKind kind) mutable {
        emit(kind);
        auto s = state.lock();
        // The flag is tested last: an error that leaves the recording active does not use up the
        // one request. With an expired or empty `state` the error is only emitted.
        if (s && !s->recording_active.load() && !stop_requested->exchange(true)) request_background_stop(app);
    };
}

std::function<void()> consumer_gone_notifier(dispatch::AppHandle& app) {
    return shared::ConsumerGoneEmitter(app.events());
}

void transcript_history_listener(const std::string& payload) {
    auto update = shared::decode_transcript_update(std::string_view(payload));
    if (!update) return;
    auto segment = persistence::segment_from_update(*update);
    std::lock_guard lock(RECORDING_MANAGER.lock);
    // A stop moves the manager out and sets `stopping` under one lock, so a line arriving then
    // still finds its saver.
    auto* manager = RECORDING_MANAGER.manager ? RECORDING_MANAGER.manager.get() : RECORDING_MANAGER.stopping;
    if (manager) manager->recording_saver().add_segment(std::move(segment));
}

void register_transcript_listener(dispatch::AppHandle& app) {
    const auto id = app.events().listen("transcript-update", transcript_history_listener);
    std::lock_guard lock(TRANSCRIPT_LISTENER.lock);
    TRANSCRIPT_LISTENER.id = id;
}

void install_live_segments_source() {
    shared::set_live_segments_source([] {
        shared::LiveSegments lines;
        std::lock_guard lock(RECORDING_MANAGER.lock);
        // `stopping` is not consulted: during a stop the list is empty.
        if (!RECORDING_MANAGER.manager) return lines;
        for (auto& segment : RECORDING_MANAGER.manager->get_transcript_history())
            lines.emplace_back(segment.sequence_id, std::move(segment.text));
        return lines;
    });
}

}  // namespace ql::recording
