#pragma once
// A private D-Bus session bus with a desktop notification server on it, for the toast tests.
//
// The bus is a dbus-daemon of its own from a minimal configuration (no service folders, so
// nothing is ever started on demand); the server speaks org.freedesktop.Notifications
// (GetCapabilities, GetServerInformation, Notify, CloseNotification), records every Notify
// and can be told to answer it with a D-Bus error. One bus per test process: the toast
// library keeps its connection, so the first use points DBUS_SESSION_BUS_ADDRESS at it and it
// lives until the process ends. Child processes started afterwards inherit the address.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::vector<std::string> hint_keys;
    std::int32_t expire_timeout = 0;
};

class NotificationServer {
public:
    // Starts the bus and the server on first use; fails the calling test when it cannot.
    static NotificationServer& instance();

    // Forgets the recorded calls, announces the default capabilities and answers normally.
    void reset();
    void set_capabilities(std::vector<std::string> capabilities);
    // With a message, Notify answers the D-Bus error org.freedesktop.Notifications.Error.Test.
    void fail_notify_with(std::optional<std::string> message);

    std::vector<NotifyCall> calls() const;
    // Waits until at least `count` Notify calls have arrived.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    const std::string& address() const;

    struct Impl;

private:
    NotificationServer() = default;
    Impl* impl_ = nullptr;  // lives as long as the process
};

}  // namespace ql::test
