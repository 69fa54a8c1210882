/*
 * Loads, changes and saves the notification settings as a JSON file. A load runs from the file's
 * bytes through strict parsing into the two record decoders; a save runs from to_json_value to
 * text and then to write_bytes, which uses an installed writer or an atomic file write. The public
 * load, save and update functions take the lock of their file and then call the unlocked helpers,
 * so a whole read-change-write sequence is one step within the process. Updates and load_or_create
 * replace an unreadable file by defaults after trying to copy its bytes; a plain load returns the
 * error.
 */
#include "notifications/settings.h"

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/strict_json.h"
#include "model_download/models_directory.h"

namespace ql::notifications {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* LOG_TARGET = "app_lib::notifications::settings";

#define QL_READ(target, expr)                       \
    {                                               \
        auto r_ = (expr);                           \
        if (!r_) return std::move(r_).error();      \
        target = std::move(*r_);                    \
    }

// The pointer must not be null; the caller checks that. Order and duplicates are kept, so [15, 5,
// 5] stays as it is, an empty array gives an empty list, and one invalid element rejects them all.
Result<std::vector<std::uint64_t>> read_minutes(const json* value) {
    if (!value->is_array())
        return Error{ErrorKind::InvalidInput, shared::invalid_type(*value, "a sequence")};
    std::vector<std::uint64_t> out;
    out.reserve(value->size());
    for (const auto& e : *value) {
        auto m = shared::read_u64(e);
        if (!m) return std::move(m).error();
        out.push_back(*m);
    }
    return out;
}

Result<NotificationPreferences> decode_preferences(const json& value) {
    // The positions in this list are the indexes used below. Names, indexes and the count of 8
    // have to change together.
    auto f = shared::RecordFields::open(value, "NotificationPreferences",
                                        {"show_recording_started", "show_recording_stopped", "show_recording_paused",
                                         "show_recording_resumed", "show_transcription_complete",
                                         "show_meeting_reminders", "show_system_errors", "meeting_reminder_minutes"},
                                        8);
    if (!f) return std::move(f).error();
    NotificationPreferences p;
    QL_READ(p.show_recording_started, f->boolean(0))
    QL_READ(p.show_recording_stopped, f->boolean(1))
    QL_READ(p.show_recording_paused, f->boolean(2))
    QL_READ(p.show_recording_resumed, f->boolean(3))
    QL_READ(p.show_transcription_complete, f->boolean(4))
    QL_READ(p.show_meeting_reminders, f->boolean(5))
    QL_READ(p.show_system_errors, f->boolean(6))
    const json* minutes = f->get(7);
    if (!minutes) return Error{ErrorKind::InvalidInput, "missing field `meeting_reminder_minutes`"};
    QL_READ(p.meeting_reminder_minutes, read_minutes(minutes))
    return p;
}

// One lock per settings file, shared by every store of that path in the process.
std::mutex& file_lock(const fs::path& path) {
    // Guards only the map. It is released on return, before the caller locks the file's mutex, so
    // work on one file doesn't hold up the lookup for another.
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_lock);
    // The path is normalised as text, so "a/./b.json" and "a/b.json" share a lock. Symbolic links
    // aren't resolved, and two names for one file reached through a link get separate locks.
    auto& slot = locks[path.lexically_normal().string()];
    // A new path starts with a null pointer and gets its mutex here. Entries are never removed, so
    // the returned reference stays valid.
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

std::mutex writer_lock;
// Callers must hold writer_lock while they use the returned reference.
SettingsFileWriter& writer_slot() {
    static SettingsFileWriter writer;
    return writer;
}

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
    SettingsFileWriter writer;
    {
        // The writer is copied under the lock and called after its release, so a slow writer
        // doesn't block set_settings_file_writer, and a writer that calls it doesn't deadlock.
        std::lock_guard guard(writer_lock);
        writer = writer_slot();
    }
    if (writer) return writer(path, bytes);
    return platform_base::fs::write_file_atomic(path, bytes);
}

// The operations below without the file lock; the public ones take it.
Result<NotificationSettings> load_unlocked(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A status error counts as a missing file too. Defaults are returned as a success and not
    // written, so a plain load leaves the disk unchanged.
    if (ec || !fs::exists(status)) {
        log_info(LOG_TARGET, "No notification settings file found, using defaults");
        return NotificationSettings{};
    }
    auto text = platform_base::fs::read_file(path);
    if (!text) return std::move(text).error();
    auto settings = parse_notification_settings(*text);
    if (!settings) return std::move(settings).error();
    log_info(LOG_TARGET, "Loaded notification settings from disk");
    return settings;
}

Result<void> save_unlocked(const fs::path& path, const NotificationSettings& settings) {
    // The success line is logged only once the write has gone through.
    if (auto r = write_bytes(path, to_file_text(settings)); !r) return r;
    log_info(LOG_TARGET, "Saved notification settings to disk");
    return {};
}

// Keeps the bytes of a file that is about to be replaced by defaults. Best effort: the file
// is replaced either way, as it always was.
void keep_backup(const fs::path& path) {
    std::error_code ec;
    // With no regular file at the path there is nothing to keep, and no warning is logged.
    if (!fs::is_regular_file(path, ec)) return;
    auto bytes = platform_base::fs::read_file(path);
    // The copy lies beside the settings file under one fixed name, so the next copy is written to
    // the same place.
    const auto backup = path.parent_path() / SETTINGS_BACKUP_NAME;
    if (!bytes) {
        log_warn(LOG_TARGET, "could not keep a copy of '{}': {}", path.string(), bytes.error().message);
        return;
    }
    // Uses write_bytes like a normal save, so an installed writer receives the backup as well. A
    // failure only logs a warning.
    if (auto r = write_bytes(backup, *bytes); !r)
        log_warn(LOG_TARGET, "could not keep a copy of '{}': {}", path.string(), r.error().message);
}

// Loads, lets the callback change one field, and saves the whole record.
template <class Change>
Result<void> update_field(const NotificationSettingsStore& store, Change change) {
    // Held from the load to the save. Otherwise two threads setting consent and DND mode could
    // both load the old record, and the later save would undo the other's change. The mutex isn't
    // recursive, so the callback must not call the public functions for the same path.
    std::lock_guard guard(file_lock(store.path()));
    auto loaded = load_unlocked(store.path());
    // Must come before the save, while the unreadable bytes are still on disk. A missing file
    // loads as defaults and doesn't get here.
    if (!loaded) keep_backup(store.path());
    auto settings = loaded ? std::move(*loaded) : NotificationSettings{};
    change(settings);
    return save_unlocked(store.path(), settings);
}

}  // namespace

ordered_json to_json_value(const NotificationSettings& s) {
    const auto& p = s.notification_preferences;
    // Insertion order decides the key order in the file. The key names must match the lists in the
    // decoders, or a saved file could not be read back.
    ordered_json prefs = ordered_json::object();
    prefs["show_recording_started"] = p.show_recording_started;
    prefs["show_recording_stopped"] = p.show_recording_stopped;
    prefs["show_recording_paused"] = p.show_recording_paused;
    prefs["show_recording_resumed"] = p.show_recording_resumed;
    prefs["show_transcription_complete"] = p.show_transcription_complete;
    prefs["show_meeting_reminders"] = p.show_meeting_reminders;
    prefs["show_system_errors"] = p.show_system_errors;
    prefs["meeting_reminder_minutes"] = p.meeting_reminder_minutes;

    ordered_json out = ordered_json::object();
    out["recording_notifications"] = s.recording_notifications;
    out["time_based_reminders"] = s.time_based_reminders;
    out["meeting_reminders"] = s.meeting_reminders;
    out["respect_do_not_disturb"] = s.respect_do_not_disturb;
    out["notification_sound"] = s.notification_sound;
    out["system_permission_granted"] = s.system_permission_granted;
    out["consent_given"] = s.consent_given;
    out["manual_dnd_mode"] = s.manual_dnd_mode;
    out["notification_preferences"] = std::move(prefs);
    return out;
}

std::string to_file_text(const NotificationSettings& settings) { return ql::json::dump(to_json_value(settings), 2); }

Result<NotificationSettings> decode_notification_settings(const json& value) {
    // Here too the reads go by position. The nested preferences come last, at index 8, and have a
    // decoder of their own.
    auto f = shared::RecordFields::open(value, "NotificationSettings",
                                        {"recording_notifications", "time_based_reminders", "meeting_reminders",
                                         "respect_do_not_disturb", "notification_sound", "system_permission_granted",
                                         "consent_given", "manual_dnd_mode", "notification_preferences"},
                                        9);
    if (!f) return std::move(f).error();
    NotificationSettings s;
    QL_READ(s.recording_notifications, f->boolean(0))
    QL_READ(s.time_based_reminders, f->boolean(1))
    QL_READ(s.meeting_reminders, f->boolean(2))
    QL_READ(s.respect_do_not_disturb, f->boolean(3))
    QL_READ(s.notification_sound, f->boolean(4))
    QL_READ(s.system_permission_granted, f->boolean(5))
    QL_READ(s.consent_given, f->boolean(6))
    QL_READ(s.manual_dnd_mode, f->boolean(7))
    const json* prefs = f->get(8);
    // An absent preferences object is an error, not a set of defaults.
    if (!prefs) return Error{ErrorKind::InvalidInput, "missing field `notification_preferences`"};
    QL_READ(s.notification_preferences, decode_preferences(*prefs))
    return s;
}

Result<NotificationSettings> parse_notification_settings(std::string_view text) {
    auto value = shared::parse_strict(text);
    if (!value) return std::move(value).error();
    return decode_notification_settings(*value);
}

// Returns the writer that was installed before, so a caller can put it back later. A writer that
// tests false restores the atomic file write.
SettingsFileWriter set_settings_file_writer(SettingsFileWriter writer) {
    std::lock_guard guard(writer_lock);
    return std::exchange(writer_slot(), std::move(writer));
}

NotificationSettingsStore::NotificationSettingsStore(fs::path path) : path_(std::move(path)) {}

Result<NotificationSettingsStore> notifications_file_path(dispatch::AppHandle&) {
    const auto config = model_download::roaming_config_dir();
    if (!config) return Error{ErrorKind::NotFound, "Could not find config directory"};
    const auto folder = *config / "quorumlane";
    std::error_code ec;
    // A folder that already exists is not an error, so this can run on each call. The settings
    // file itself is neither created nor checked here.
    fs::create_directories(folder, ec);
    if (ec) return Error{ErrorKind::Io, ec.message()};
    return NotificationSettingsStore(folder / SETTINGS_FILE_NAME);
}

Result<NotificationSettings> load_notification_settings(const NotificationSettingsStore& store) {
    std::lock_guard guard(file_lock(store.path()));
    return load_unlocked(store.path());
}

Result<void> save_notification_settings(const NotificationSettingsStore& store, const NotificationSettings& settings) {
    std::lock_guard guard(file_lock(store.path()));
    return save_unlocked(store.path(), settings);
}

Result<void> update_notification_consent(const NotificationSettingsStore& store, bool consent) {
    // Only the consent field changes; the other settings are carried over from the file, or are
    // defaults if it could not be read.
    auto r = update_field(store, [consent](NotificationSettings& s) { s.consent_given = consent; });
    if (r) log_info(LOG_TARGET, "Updated notification consent: {}", consent);
    return r;
}

Result<void> update_system_permission(const NotificationSettingsStore& store, bool granted) {
    auto r = update_field(store, [granted](NotificationSettings& s) { s.system_permission_granted = granted; });
    if (r) log_info(LOG_TARGET, "Updated system notification permission: {}", granted);
    return r;
}

Result<void> set_manual_dnd_mode(const NotificationSettingsStore& store, bool enabled) {
    auto r = update_field(store, [enabled](NotificationSettings& s) { s.manual_dnd_mode = enabled; });
    if (r) log_info(LOG_TARGET, "Set manual DND mode: {}", enabled);
    return r;
}

Result<NotificationSettings> load_or_create_notification_settings(const NotificationSettingsStore& store) {
    std::lock_guard guard(file_lock(store.path()));
    auto loaded = load_unlocked(store.path());
    if (!loaded) keep_backup(store.path());
    auto settings = loaded ? std::move(*loaded) : NotificationSettings{};
    // Saves even after a successful load, so a missing file is created and an existing one is
    // rewritten in the standard layout. If the save fails, the caller gets that error instead of
    // the settings.
    if (auto r = save_unlocked(store.path(), settings); !r) return std::move(r).error();
    return settings;
}

}  // namespace ql::notifications
