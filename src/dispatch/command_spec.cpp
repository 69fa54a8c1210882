/*
 * Finds a command by name in the static table and turns the dispatch enums into text. The lookup
 * is a binary search, so the table must be sorted by exactly the order its comparison uses: length
 * first, then bytes. The text functions return views of string literals, or an empty view, so
 * callers may keep them for the whole run.
 */
#include "dispatch/command_spec.h"

#include <algorithm>

namespace ql::dispatch {

const CommandSpec* find_command(std::string_view name) {
    // A name outside the table's length range is not a command; no comparison needed.
    if (name.size() < MIN_COMMAND_NAME_LEN || name.size() > MAX_COMMAND_NAME_LEN) return nullptr;
    const auto table = command_table();
    const auto less = [](const CommandSpec& spec, std::string_view n) {
        // Bytes are compared only between names of equal length: get_log_dir with 11 characters
        // comes before delete_model with 12, although g sorts after d.
        if (spec.name.size() != n.size()) return spec.name.size() < n.size();
        return spec.name < n;
    };
    auto it = std::lower_bound(table.begin(), table.end(), name, less);
    // lower_bound gives the first row that is not less than name, which may be another command or
    // the end. The end has to be tested first, as it cannot be dereferenced.
    if (it == table.end() || it->name != name) return nullptr;
    // The pointer leads into the static table, so it stays valid and must not be freed.
    return &*it;
}

std::string_view to_string(CommandKind kind) { return kind == CommandKind::Sync ? "sync" : "async"; }

std::string_view to_string(ArgKind kind) {
    switch (kind) {
        case ArgKind::String: return "string";
        case ArgKind::Boolean: return "boolean";
        case ArgKind::Number: return "number";
        case ArgKind::U32: return "u32";
        case ArgKind::U64: return "u64";
        case ArgKind::I64: return "i64";
        case ArgKind::F32: return "f32";
        case ArgKind::F64: return "f64";
        case ArgKind::StringArray: return "string array";
        case ArgKind::Record: return "record";
        case ArgKind::RecordArray: return "record array";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler that warns
    // about unhandled enumerators can point out a newly added kind.
    return "?";
}

std::string_view injected_key(Injected inj) {
    switch (inj) {
        case Injected::App: return "app";
        case Injected::AppHandle: return "appHandle";
        case Injected::Window: return "window";
        case Injected::State: return "state";
        case Injected::ManagerState: return "managerState";
        case Injected::DetectorState: return "detectorState";
    }
    return "?";
}

std::string_view injected_state_name(Injected inj) {
    switch (inj) {
        case Injected::State: return "AppState";
        case Injected::ManagerState: return "NotificationSlot";
        case Injected::DetectorState: return "DetectorSlot";
        default: return {};
    }
}

std::string_view owner_name(Owner owner) {
    switch (owner) {
        case Owner::AppCore: return "Application core";
        case Owner::Storage: return "Storage";
        case Owner::Audio: return "Audio capture and processing";
        case Owner::SpeechRecognition: return "Speech recognition";
        case Owner::RecordingControl: return "Recording control";
        case Owner::RecordingPersistence: return "Recording persistence";
        case Owner::AudioFiles: return "Audio files";
        case Owner::Retranscription: return "Retranscription";
        case Owner::Translation: return "Translation";
        case Owner::Summaries: return "Summaries";
        case Owner::History: return "History and settings interface";
        case Owner::Notifications: return "Notifications";
        case Owner::AuxWindows: return "Auxiliary windows and speech output";
        case Owner::Models: return "Models, notices and diagnostics";
    }
    return "?";
}

}  // namespace ql::dispatch
