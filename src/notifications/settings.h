#pragma once
// The user's notification choices and their file, notifications.json in the per-user
// configuration folder.
//
// Every operation on the file blocks on the disk: callers run them on the blocking pool.
// The load-change-save updates of one file run one after another (a process-wide lock per
// path), so concurrent updates never lose each other's field.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::notifications {

inline constexpr const char* SETTINGS_FILE_NAME = "notifications.json";
// Where the bytes of an unreadable file go before defaults replace it (one copy).
inline constexpr const char* SETTINGS_BACKUP_NAME = "notifications.json.bak";

struct NotificationPreferences {
    bool show_recording_started = false;
    bool show_recording_stopped = false;
    bool show_recording_paused = true;
    bool show_recording_resumed = true;
    bool show_transcription_complete = true;
    bool show_meeting_reminders = true;
    bool show_system_errors = true;
    std::vector<std::uint64_t> meeting_reminder_minutes{15, 5};

    bool operator==(const NotificationPreferences&) const = default;
};

struct NotificationSettings {
    bool recording_notifications = true;
    bool time_based_reminders = true;
    bool meeting_reminders = true;
    bool respect_do_not_disturb = true;
    bool notification_sound = true;
    bool system_permission_granted = false;
    bool consent_given = false;
    bool manual_dnd_mode = false;
    NotificationPreferences notification_preferences{};

    bool operator==(const NotificationSettings&) const = default;
};

// Members in declaration order; the pages get it compact, the file pretty.
nlohmann::ordered_json to_json_value(const NotificationSettings& settings);
// The file's bytes: two-space indentation, no line feed after the closing brace.
std::string to_file_text(const NotificationSettings& settings);

// Reads the record from an object (every member required, any order, unknown members
// ignored) or from an array of its values in declaration order; the nested record likewise.
Result<NotificationSettings> decode_notification_settings(const nlohmann::json& value);
// The file's reading: as above, and a member given twice or anything but white space after
// the value fails.
Result<NotificationSettings> parse_notification_settings(std::string_view text);

// Writes the file's bytes; replaceable so tests can make writes fail (they run as root,
// where permissions stop nothing).
using SettingsFileWriter = std::function<Result<void>(const std::filesystem::path&, std::string_view)>;
// Installs `writer` process-wide (an empty one restores the atomic file write) and returns
// the one it replaced.
SettingsFileWriter set_settings_file_writer(SettingsFileWriter writer);

// The owner of one notifications.json. Cheap to copy; copies share the path's lock.
class NotificationSettingsStore {
public:
    explicit NotificationSettingsStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The store for $XDG_CONFIG_HOME/quorumlane/notifications.json; creates the folder.
// Fails with "Could not find config directory" when there is no configuration folder.
Result<NotificationSettingsStore> notifications_file_path(dispatch::AppHandle& app);

// No file: the defaults, nothing written. An unreadable or invalid file is an error.
Result<NotificationSettings> load_notification_settings(const NotificationSettingsStore& store);
Result<void> save_notification_settings(const NotificationSettingsStore& store, const NotificationSettings& settings);
// Each rewrites the whole file from what it holds (the defaults when it cannot be read)
// with the one field changed.
Result<void> update_notification_consent(const NotificationSettingsStore& store, bool consent);
Result<void> update_system_permission(const NotificationSettingsStore& store, bool granted);
Result<void> set_manual_dnd_mode(const NotificationSettingsStore& store, bool enabled);
// The file's record, or the defaults when it is missing or unreadable, written back. An
// unreadable file's bytes are kept as notifications.json.bak first.
Result<NotificationSettings> load_or_create_notification_settings(const NotificationSettingsStore& store);

}  // namespace ql::notifications

namespace ql::dispatch {
template <>
struct RecordArg<notifications::NotificationSettings> {
    static constexpr std::string_view name = "NotificationSettings";
    static Result<notifications::NotificationSettings> decode(const nlohmann::json& v) {
        return notifications::decode_notification_settings(v);
    }
};
}  // namespace ql::dispatch
