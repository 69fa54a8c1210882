/*
 * Holds the loaded engines as shared handles in mutex-guarded optionals, with separate slots for
 * their names and language. Readers receive copies made under the lock, so an engine in use
 * outlives its replacement or release. Storing swaps the engine in and then sets the names;
 * releasing takes both out. Engine and name are read by separate calls, so two reads are not one
 * snapshot.
 */
#include "transcription/engine_slots.h"

#include <mutex>

namespace ql::transcription {
namespace {

// T must be copyable, since get() hands out a copy. For an engine that copies just the shared
// handle, which keeps the lock short.
template <class T>
struct Slot {
    std::mutex mutex;
    std::optional<T> value;

    std::optional<T> get() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

Slot<std::shared_ptr<SherpaOnnxEngine>> SHERPA_ENGINE;
Slot<std::shared_ptr<XAsrOnlineEngine>> X_ASR_ENGINE;
Slot<std::string> CURRENT_ASR_MODEL;
Slot<std::string> CURRENT_ASR_LANGUAGE;
Slot<std::string> CURRENT_X_ASR_MODEL;

// Takes the engine out and, when there was one, the name too, under the engine lock.
template <class E>
std::optional<std::string> take_engine_and_name(Slot<E>& engine, Slot<std::string>& name) {
    std::optional<E> taken;
    std::optional<std::string> model;
    {
        std::lock_guard engine_lock(engine.mutex);
        // The exchange leaves the slot without a value. Merely moving from the optional would
        // leave it engaged around a null handle, and is_x_asr_loaded would still answer true.
        taken = std::exchange(engine.value, std::nullopt);
        if (taken) {
            // Nested inside the engine lock, in that order. When no engine was there, the name
            // slot is not touched and the result is empty.
            std::lock_guard name_lock(name.mutex);
            model = std::exchange(name.value, std::nullopt);
        }
    }
    return model;  // `taken` lets go here, outside every lock
}

}  // namespace

Result<std::shared_ptr<SherpaOnnxEngine>> loaded_sherpa_engine() {
    if (auto engine = SHERPA_ENGINE.get()) return *engine;
    return Error{ErrorKind::NotFound, "Model not loaded."};
}

bool is_x_asr_loaded() { return X_ASR_ENGINE.get().has_value(); }

Result<std::shared_ptr<XAsrOnlineEngine>> loaded_x_asr_engine() {
    if (auto engine = X_ASR_ENGINE.get()) return *engine;
    return Error{ErrorKind::NotFound, "R-ARO model not loaded."};
}

std::optional<std::string> current_asr_model() { return CURRENT_ASR_MODEL.get(); }
std::optional<std::string> current_asr_language() { return CURRENT_ASR_LANGUAGE.get(); }
std::optional<std::string> current_x_asr_model() { return CURRENT_X_ASR_MODEL.get(); }

void store_sherpa_engine(std::shared_ptr<SherpaOnnxEngine> engine, std::string model, std::string language) {
    // Declared outside the locked scope so that the old handle is dropped after the lock is
    // released. If it is the last one, the engine's destruction does not hold up other readers.
    std::optional<std::shared_ptr<SherpaOnnxEngine>> replaced;
    {
        std::lock_guard lock(SHERPA_ENGINE.mutex);
        replaced = std::exchange(SHERPA_ENGINE.value, std::move(engine));
    }
    CURRENT_ASR_MODEL.set(std::move(model));
    CURRENT_ASR_LANGUAGE.set(std::move(language));
}

void store_x_asr_engine(std::shared_ptr<XAsrOnlineEngine> engine, std::string model) {
    std::optional<std::shared_ptr<XAsrOnlineEngine>> replaced;
    {
        std::lock_guard lock(X_ASR_ENGINE.mutex);
        replaced = std::exchange(X_ASR_ENGINE.value, std::move(engine));
    }
    CURRENT_X_ASR_MODEL.set(std::move(model));
}

std::vector<std::string> release_local_recognizers() {
    std::vector<std::string> released;
    // A name is added when both the engine and its name were present, so an engine stored without
    // a name is released without being listed.
    if (auto model = take_engine_and_name(SHERPA_ENGINE, CURRENT_ASR_MODEL)) released.push_back(std::move(*model));
    if (auto model = take_engine_and_name(X_ASR_ENGINE, CURRENT_X_ASR_MODEL)) released.push_back(std::move(*model));
    {
        // Cleared whether or not an engine was taken out.
        std::lock_guard lock(CURRENT_ASR_LANGUAGE.mutex);
        CURRENT_ASR_LANGUAGE.value.reset();
    }
    return released;
}

}  // namespace ql::transcription
