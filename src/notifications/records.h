#pragma once
// The notification offered to the manager and the status record of the manager. Only the
// title and the body of a Notification ever reach the toast.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"

namespace ql::notifications {

inline constexpr const char* PRODUCT_NAME = "Quorumlane";

// The kind of a notification; MeetingReminder carries a number, SystemError a text.
struct NotificationType {
    enum class Kind {
        RecordingStarted,
        RecordingStopped,
        RecordingPaused,
        RecordingResumed,
        TranscriptionComplete,
        MeetingReminder,
        SystemError,
        Test,
    };
    Kind kind = Kind::Test;
    std::uint64_t meeting_reminder = 0;  // MeetingReminder only
    std::string system_error{};          // SystemError only

    bool operator==(const NotificationType&) const = default;
};

enum class NotificationPriority : std::uint8_t { Low, Normal, High, Critical };

struct NotificationTimeout {
    enum class Kind { Never, Seconds, Default };
    Kind kind = Kind::Default;
    std::uint64_t seconds = 0;  // Seconds only

    bool operator==(const NotificationTimeout&) const = default;
};

enum class NotificationActionType { Button, Reply };

struct NotificationAction {
    std::string id;
    std::string title;
    NotificationActionType action_type = NotificationActionType::Button;

    bool operator==(const NotificationAction&) const = default;
};

struct Notification {
    std::optional<std::string> id;
    std::string title;
    std::string body;
    NotificationType notification_type;
    NotificationPriority priority = NotificationPriority::Normal;
    NotificationTimeout timeout;
    std::optional<std::string> icon;
    bool sound = true;
    std::vector<NotificationAction> actions;

    // Title "Quorumlane", priority Normal, default time-out, sound on, nothing else set.
    static Notification create(std::string body, NotificationType notification_type);

    bool operator==(const Notification&) const = default;
};

struct NotificationStats {
    bool consent_given = false;
    bool system_permission_granted = false;
    bool manual_dnd_active = false;
    bool system_dnd_active = false;
    bool recording_notifications_enabled = false;
    bool meeting_reminders_enabled = false;
};

// Keys in declaration order.
void to_json(nlohmann::ordered_json& out, const NotificationStats& stats);

// From an object (unknown keys ignored) or an array of exactly nine values in field order;
// the error names the record and, for a name outside its table, the table's names.
Result<Notification> decode_notification(const nlohmann::json& value);
Result<NotificationAction> decode_notification_action(const nlohmann::json& value);

}  // namespace ql::notifications

namespace ql::dispatch {
template <>
struct RecordArg<notifications::Notification> {
    static constexpr std::string_view name = "Notification";
    static Result<notifications::Notification> decode(const nlohmann::json& v) {
        return notifications::decode_notification(v);
    }
};
}  // namespace ql::dispatch
