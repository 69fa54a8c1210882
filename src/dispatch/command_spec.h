#pragma once
// The one table of page commands: name, kind, owning subsystem, page arguments in declaration
// order and the parameters the dispatcher injects. Everything else (binding, argument
// extraction, the exported JSON) is derived from it.

#include <cstdint>
#include <span>
#include <string_view>

namespace ql::dispatch {

enum class CommandKind : std::uint8_t { Sync, Async };

// Kinds of page arguments, as the pages send them.
enum class ArgKind : std::uint8_t {
    String,
    Boolean,
    Number,       // any number, stored as a 64-bit float
    U32,
    U64,
    I64,
    F32,
    F64,
    StringArray,
    Record,       // a JSON object (or array) decoded by the record's owner
    RecordArray,  // a JSON array of records
};

// Parameters supplied by the dispatcher, never read from the argument object.
enum class Injected : std::uint8_t {
    App,            // key "app"
    AppHandle,      // key "appHandle" (same handle, other parameter name)
    Window,         // the calling window
    State,          // managed AppState
    ManagerState,   // managed notification-manager slot
    DetectorState,  // managed system-audio detector slot
};

enum class Owner : std::uint8_t {
    AppCore = 1,
    Storage = 3,
    Audio = 4,
    SpeechRecognition = 5,
    RecordingControl = 6,
    RecordingPersistence = 7,
    AudioFiles = 8,
    Retranscription = 9,
    Translation = 10,
    Summaries = 11,
    History = 12,
    Notifications = 13,
    AuxWindows = 14,
    Models = 15,
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional;
    std::string_view record;  // record name for Record / RecordArray, else empty
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    Owner owner;
    std::span<const ArgSpec> args;
    std::span<const Injected> injected;
    std::string_view result;  // what a successful call answers, in words
};

// All 200 commands, sorted by name length, then bytes (the lookup order).
std::span<const CommandSpec> command_table();

// Exact byte-wise lookup; nullptr for any other name. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

constexpr std::size_t MIN_COMMAND_NAME_LEN = 11;
constexpr std::size_t MAX_COMMAND_NAME_LEN = 43;

std::string_view to_string(CommandKind kind);
std::string_view to_string(ArgKind kind);        // "string", "u32", "string array", …
std::string_view injected_key(Injected inj);     // "app", "appHandle", "window", …
std::string_view owner_name(Owner owner);        // "Storage", …
// The managed-state type a State-like injected parameter receives ("AppState", …); empty
// for App, AppHandle and Window.
std::string_view injected_state_name(Injected inj);

}  // namespace ql::dispatch
