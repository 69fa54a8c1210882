#pragma once

#include <string>

namespace ql::ipc {

// One loaded document of a window (a web view page, or one test-transport connection): where
// replies and events for its page go. The host creates one per page load and attaches it to
// the router; replaced or closed pages are detached.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    virtual const std::string& label() const = 0;
    virtual bool local() const = 0;
    // Hands one message text to the page's receive(). Called from any thread; must not call
    // back into the router before returning.
    virtual void send(std::string message) = 0;
};

}  // namespace ql::ipc
