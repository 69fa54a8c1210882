#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon from a minimal configuration whose
// socket lies in a folder of the caller's. It has no service folders, so nothing (no Secret
// Service, no notification server) is ever started on demand behind a test's back. The
// daemon stops when this ends.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace ql::test {

class PrivateSessionBus {
public:
    // Blocks until the daemon has printed its address; address() is empty when it did not
    // start (no dbus-daemon installed, a bad folder).
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The form DBUS_SESSION_BUS_ADDRESS takes.
    const std::string& address() const { return address_; }

private:
    pid_t daemon_ = -1;
    std::string address_;
};

}  // namespace ql::test
