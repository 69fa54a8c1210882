#pragma once
// The native side of the command and event bridge. A page message
//   {"id":n,"cmd":"name","args":{…}}
// is admitted (admission.h) and then answered exactly once with
//   {"id":n,"ok":true,"value":…}  or  {"id":n,"ok":false,"error":"text"}
// where an error that carries a key adds "errorKey":{"key":…,"text":…,"params":{…}}.
// Plain command names go to the program's command handler; shell keys to the handler
// registered for the key. "plugin:event|listen" / "unlisten" are the router's own: an event
// emitted on the bus reaches every page that listens to it as
//   {"callback":handler,"record":{"event":"name","id":eventId,"payload":…}}
// A shell key may also feed a callback id the page passed in its arguments (a progress
// channel) through CallContext::send_to_callback, in the same message form.
//
// The router registers one EventSink per window label on the bus; hosts attach page channels
// instead of adding sinks of their own.

#include <memory>
#include <string>
#include <string_view>

#include "config/access_list.h"
#include "ipc/call_context.h"
#include "ipc/page_channel.h"
#include "runtime/events.h"

namespace ql::ipc {

class Router {
public:
    // `access` must outlive the router.
    Router(const config::AccessList& access, CommandFn program_commands,
           runtime::EventBus& bus = runtime::EventBus::global());
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The implementation of one shell key (window operations, dialogs, …), filled in by the shell.
    void register_shell_command(std::string key, CommandFn handler);

    // An emitted `event` that finds no listener on a page of `label` is kept, and handed to
    // the first listener a page of that label adds; handed once, it is gone. For notices sent
    // before the page that shows them has started listening.
    void hold_until_listened(std::string event, std::string label);

    void attach(const std::shared_ptr<PageChannel>& channel);
    // Drops the channel and its event listeners.
    void detach(const std::shared_ptr<PageChannel>& channel);

    // One message text from a page of `from` (which must be attached).
    void receive(const std::shared_ptr<PageChannel>& from, std::string_view message);

    // One call from a host that carries calls and replies itself (its own page script):
    // admission, then the program command or the registered shell key. The host answers the
    // event keys itself (register them) since it delivers the events.
    void call(const CallContext& context, std::string name, nlohmann::json args, Reply reply);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The text of a shell error for a key without a handler.
std::string shell_not_found_error(std::string_view key);

}  // namespace ql::ipc
