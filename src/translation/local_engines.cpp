/*
 * Keeps at most one loaded OPUS-MT engine for each of two directions, in static slots made on
 * first use. Loading, reuse and unloading lock the slot concerned, and the two locks are never
 * held together, so one direction can load while the other is in use. Callers share ownership, so
 * an engine obtained before an unload stays alive for its holder.
 */
#include "translation/local_engines.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "llama_sidecar/model_loading_events.h"
#include "model_download/models_directory.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation";

// The mutex guards the engine pointer; null means not loaded.
struct EngineSlot {
    const char* direction;
    const char* folder;
    std::mutex mutex;
    std::shared_ptr<OpusMtEngine> engine;
};

EngineSlot& zh_en_slot() {
    static EngineSlot slot{"zh-en", "opus-mt-zh-en", {}, {}};
    return slot;
}

EngineSlot& en_zh_slot() {
    static EngineSlot slot{"en-zh", "opus-mt-en-zh", {}, {}};
    return slot;
}

// Null for any other direction, which the callers turn into an error or false.
EngineSlot* slot_for(std::string_view direction) {
    if (direction == "zh-en") return &zh_en_slot();
    if (direction == "en-zh") return &en_zh_slot();
    return nullptr;
}

}  // namespace

Result<std::shared_ptr<OpusMtEngine>> get_or_load_opus_engine(std::string_view direction) {
    EngineSlot* slot = slot_for(direction);
    if (!slot) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_DIRECTION, {{"name", std::string(direction)}});
    // Held through the whole load: a second caller waits and gets the engine loaded here.
    std::lock_guard lock(slot->mutex);
    // Reuse sends no loading events and does not look at the folder again.
    if (slot->engine) return slot->engine;
    const auto folder = model_download::current_models_dir() / slot->folder;
    llama_sidecar::emit_model_loading(slot->folder, "start");
    const auto started = std::chrono::steady_clock::now();
    auto engine = OpusMtEngine::load(folder);
    if (!engine) {
        // Reads the message before the error is moved out below. The slot stays empty, so the next
        // call tries again.
        llama_sidecar::emit_model_loading(slot->folder, "error", std::nullopt, engine.error().message);
        return std::move(engine).error();
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    llama_sidecar::emit_model_loading(slot->folder, "done", static_cast<std::uint64_t>(elapsed));
    slot->engine = *engine;
    log_info(LOG_TARGET, "Translation engine ready: {} ({})", slot->direction, folder.string());
    return slot->engine;
}

// Takes no lock and tests that the files exist, not that they load. A file system error counts as
// missing instead of throwing.
bool opus_model_installed(std::string_view direction) {
    EngineSlot* slot = slot_for(direction);
    if (!slot) return false;
    const auto folder = model_download::current_models_dir() / slot->folder;
    std::error_code ec;
    for (const char* name : {ENCODER_FILE, DECODER_FILE, TOKENIZER_FILE})
        if (!std::filesystem::exists(folder / name, ec)) return false;
    return true;
}

void unload_opus_engines() {
    bool any = false;
    for (EngineSlot* slot : {&zh_en_slot(), &en_zh_slot()}) {
        std::shared_ptr<OpusMtEngine> taken;
        {
            std::lock_guard lock(slot->mutex);
            // Taken out under the lock but released after it, so freeing an engine does not block
            // callers of this slot.
            taken = std::move(slot->engine);
            slot->engine.reset();
        }
        if (!taken) continue;
        any = true;
        log_info(LOG_TARGET, "OPUS-MT 引擎已卸载 ({})，内存已释放", slot->direction);
    }
    // One event covers both slots, and none is sent when nothing was loaded.
    if (any) llama_sidecar::emit_model_loading("opus-mt", "unloaded", std::nullopt, std::string("manual"));
}

}  // namespace ql::translation
