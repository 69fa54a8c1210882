#pragma once
// A StatusNotifierWatcher on the session bus for the tray tests: it takes the watcher's
// well-known name, records each item that registers, reads an item's properties and drives
// its menu over com.canonical.dbusmenu (GetLayout, Event "clicked"), as a desktop's tray
// area would. Runs its own connection on a thread of its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

struct RegisteredItem {
    std::string sender;  // the unique bus name of the registering process
    std::string path;    // the item's object path
};

// One row of a dbusmenu layout, children flattened in order.
struct DbusMenuRow {
    std::int32_t id = 0;
    std::string label;
    bool enabled = true;
    bool separator = false;
};

class StatusNotifierWatcher {
public:
    // Connects to DBUS_SESSION_BUS_ADDRESS and owns "org.kde.StatusNotifierWatcher"; fails the
    // calling test when it cannot.
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    std::optional<RegisteredItem> wait_for_item(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // String, boolean or object-path properties of org.kde.StatusNotifierItem, as text.
    std::map<std::string, std::string> item_properties(const RegisteredItem& item) const;

    std::vector<DbusMenuRow> menu_layout(const RegisteredItem& item) const;
    // Sends Event(id, "clicked") to the item's menu.
    bool click(const RegisteredItem& item, std::int32_t id) const;
    // Clicks the row with this label. The program rebuilds its menu as its state changes,
    // which gives the rows new ids: a click the menu refuses is tried again with the new id.
    bool click_label(const RegisteredItem& item, const std::string& label,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
