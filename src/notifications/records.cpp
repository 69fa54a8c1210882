/*
 * Converts notification records between JSON and C++ values. A decoder opens the record with its
 * list of field names, reads the fields by their position in that list, and passes enumerated
 * fields to read_variant, whose index is then cast to the C++ enum. The first failure is returned
 * at once through QL_READ, so a caller gets either a complete record or an error. The reverse
 * direction exists here for NotificationStats alone.
 */
#include "notifications/records.h"

#include <array>

#include <fmt/format.h>

#include "shared/strict_json.h"

namespace ql::notifications {
namespace {

using nlohmann::json;

// Evaluates a Result once, returns its error from the enclosing function or moves its value into
// the target. It expands to a braced block, so it stands without a semicolon and can be the whole
// body of an if.
#define QL_READ(target, expr)                  \
    {                                          \
        auto r_ = (expr);                      \
        if (!r_) return std::move(r_).error(); \
        target = std::move(*r_);               \
    }

Error invalid(std::string text) { return Error{ErrorKind::InvalidInput, std::move(text)}; }

// One variant of an enumeration as JSON gives it: its index in the table and the value it
// carries (null for the bare string form and for `{"Name": null}`).
struct Variant {
    std::size_t index = 0;
    // Points into the JSON value that was read, so that value must outlive the Variant.
    const json* payload = nullptr;
};

template <std::size_t N>
std::string names_list(const std::array<std::string_view, N>& names) {
    std::string out;
    // Separates the names with commas and puts none before the first: Button and Reply give
    // "`Button`, `Reply`".
    for (std::size_t i = 0; i < N; ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return out;
}

// Reads "Name" or {"Name": value}. Variants marked in `carries` need the object form.
template <std::size_t N>
Result<Variant> read_variant(const json& value, std::string_view what, const std::array<std::string_view, N>& names,
                             const std::array<bool, N>& carries) {
    std::string name;
    const json* payload = nullptr;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        // The size test also rejects an empty object, which makes the begin() calls below valid.
        if (value.size() != 1) return invalid(fmt::format("invalid type: map, expected enum {} with one key", what));
        name = value.begin().key();
        payload = &value.begin().value();
    } else {
        return invalid(shared::invalid_type(value, fmt::format("enum {}", what)));
    }
    // Finds the name in the table, then checks its form. With the timeout table, {"Seconds": 5}
    // gives index 1 and a pointer to the 5, the bare string "Seconds" fails, {"Never": null} is
    // accepted and {"Never": 3} fails.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] != name) continue;
        if (carries[i] && !payload)
            return invalid(fmt::format("invalid type: unit variant, expected newtype variant `{}`", name));
        if (!carries[i] && payload && !payload->is_null())
            return invalid(shared::invalid_type(*payload, fmt::format("unit variant `{}`", name)));
        // For a variant that carries a value the payload pointer is never null here, so readers
        // may dereference it. The value may still be JSON null or of a wrong type, which they must
        // check themselves.
        return Variant{i, payload};
    }
    return invalid(fmt::format("unknown variant `{}`, expected one of {}", name, names_list(names)));
}

Result<NotificationType> read_type(const json& value) {
    // The names must stay in the order of NotificationType::Kind because the index is cast to it,
    // and the flags below must line up with the names. A kind added to the enum needs an entry in
    // both arrays.
    static constexpr std::array<std::string_view, 8> names{"RecordingStarted", "RecordingStopped", "RecordingPaused",
                                                           "RecordingResumed", "TranscriptionComplete",
                                                           "MeetingReminder", "SystemError", "Test"};
    static constexpr std::array<bool, 8> carries{false, false, false, false, false, true, true, false};
    auto v = read_variant(value, "NotificationType", names, carries);
    if (!v) return std::move(v).error();
    NotificationType t;
    t.kind = static_cast<NotificationType::Kind>(v->index);
    if (t.kind == NotificationType::Kind::MeetingReminder) QL_READ(t.meeting_reminder, shared::read_u64(*v->payload))
    if (t.kind == NotificationType::Kind::SystemError) {
        // Tested before the conversion, because get<std::string>() throws on another JSON type
        // while this decoder reports failures as results.
        if (!v->payload->is_string()) return invalid(shared::invalid_type(*v->payload, "a string"));
        t.system_error = v->payload->get<std::string>();
    }
    return t;
}

Result<NotificationPriority> read_priority(const json& value) {
    static constexpr std::array<std::string_view, 4> names{"Low", "Normal", "High", "Critical"};
    // Empty braces set each flag to false, so no priority carries a value.
    static constexpr std::array<bool, 4> carries{};
    auto v = read_variant(value, "NotificationPriority", names, carries);
    if (!v) return std::move(v).error();
    return static_cast<NotificationPriority>(v->index);
}

Result<NotificationTimeout> read_timeout(const json& value) {
    // The same order as NotificationTimeout::Kind. Only Seconds carries a number; for the other
    // two kinds the seconds field stays 0.
    static constexpr std::array<std::string_view, 3> names{"Never", "Seconds", "Default"};
    static constexpr std::array<bool, 3> carries{false, true, false};
    auto v = read_variant(value, "NotificationTimeout", names, carries);
    if (!v) return std::move(v).error();
    NotificationTimeout t;
    t.kind = static_cast<NotificationTimeout::Kind>(v->index);
    if (t.kind == NotificationTimeout::Kind::Seconds) QL_READ(t.seconds, shared::read_u64(*v->payload))
    return t;
}

Result<NotificationActionType> read_action_type(const json& value) {
    static constexpr std::array<std::string_view, 2> names{"Button", "Reply"};
    static constexpr std::array<bool, 2> carries{};
    auto v = read_variant(value, "NotificationActionType", names, carries);
    if (!v) return std::move(v).error();
    return static_cast<NotificationActionType>(v->index);
}

// A record read from an array needs exactly its field count.
Result<shared::RecordFields> open_record(const json& value, std::string_view record,
                                         std::initializer_list<std::string_view> fields) {
    return shared::RecordFields::open(value, record, fields, fields.size());
}

// Turns an absent field into an error that names it, so the enumeration readers get a pointer they
// can dereference.
Result<const json*> required(const shared::RecordFields& f, std::size_t index) {
    const json* v = f.get(index);
    if (!v) return invalid(fmt::format("missing field `{}`", f.name(index)));
    return v;
}

}  // namespace

// Fields not set here keep the defaults of the struct. Callers that want another priority or
// timeout change them on the returned value.
Notification Notification::create(std::string body, NotificationType notification_type) {
    Notification n;
    n.title = PRODUCT_NAME;
    n.body = std::move(body);
    n.notification_type = std::move(notification_type);
    return n;
}

void to_json(nlohmann::ordered_json& out, const NotificationStats& s) {
    // An ordered_json object keeps insertion order, so the order of these assignments is the order
    // of the keys in the output.
    out = nlohmann::ordered_json::object();
    out["consent_given"] = s.consent_given;
    out["system_permission_granted"] = s.system_permission_granted;
    out["manual_dnd_active"] = s.manual_dnd_active;
    out["system_dnd_active"] = s.system_dnd_active;
    out["recording_notifications_enabled"] = s.recording_notifications_enabled;
    out["meeting_reminders_enabled"] = s.meeting_reminders_enabled;
}

Result<NotificationAction> decode_notification_action(const json& value) {
    // The numbers passed to the reads below are positions in this list, so a field that is moved
    // or added needs its index changed too.
    auto f = open_record(value, "NotificationAction", {"id", "title", "action_type"});
    if (!f) return std::move(f).error();
    NotificationAction a;
    QL_READ(a.id, f->string(0))
    QL_READ(a.title, f->string(1))
    const json* type = nullptr;
    QL_READ(type, required(*f, 2))
    QL_READ(a.action_type, read_action_type(*type))
    return a;
}

Result<Notification> decode_notification(const json& value) {
    auto f = open_record(value, "Notification",
                         {"id", "title", "body", "notification_type", "priority", "timeout", "icon", "sound", "actions"});
    if (!f) return std::move(f).error();
    Notification n;
    // Reused for each field that needs its own decoder: required() points it at the field and the
    // next line decodes it.
    const json* v = nullptr;
    QL_READ(n.id, f->optional_string(0))
    QL_READ(n.title, f->string(1))
    QL_READ(n.body, f->string(2))
    QL_READ(v, required(*f, 3))
    QL_READ(n.notification_type, read_type(*v))
    QL_READ(v, required(*f, 4))
    QL_READ(n.priority, read_priority(*v))
    QL_READ(v, required(*f, 5))
    QL_READ(n.timeout, read_timeout(*v))
    QL_READ(n.icon, f->optional_string(6))
    QL_READ(n.sound, f->boolean(7))
    QL_READ(v, required(*f, 8))
    if (!v->is_array()) return invalid(shared::invalid_type(*v, "a sequence"));
    // One bad action rejects the whole notification, while an empty array is valid and leaves the
    // list empty.
    for (const auto& a : *v) {
        auto action = decode_notification_action(a);
        if (!action) return std::move(action).error();
        n.actions.push_back(std::move(*action));
    }
    return n;
}

}  // namespace ql::notifications
