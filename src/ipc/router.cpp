/*
 * Carries calls from pages to command handlers and bus events back to pages. A page message enters
 * at receive, which parses it and builds a one-shot reply; it answers listen and unlisten itself
 * and passes the rest to call, which runs the program's handler or a registered shell handler.
 * Events come the other way: a LabelSink or the HeldSink matches them against the listener table
 * that listen fills. One mutex guards the tables, and messages are gathered under it but sent
 * after it is released. A page has to be attached before its label's sink can bring it events.
 */
#include "ipc/router.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "ipc/admission.h"

namespace ql::ipc {
namespace {

constexpr const char* LOG_TARGET = "app_lib::ipc::router";
// The bus sink of the held events; no window has this label.
constexpr const char* HELD_SINK_LABEL = "#held-events";

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact, on one line. Bytes that are not UTF-8 are replaced, where the library's default would
// throw and leave a call without its reply.
std::string dump(const ordered_json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Call 7 with a null result gives {"id":7,"ok":true,"value":null}. The text has to start with
// {"id": because is_page_reply (page_messages.h) tells replies from events by it. "errorKey" is
// added only when the error carries a key.
std::string reply_message(std::uint64_t id, const CallResult& result) {
    if (result.has_value()) return fmt::format("{{\"id\":{},\"ok\":true,\"value\":{}}}", id, dump(*result));
    const Error& error = result.error();
    const Message* key = current_key(error);
    if (!key) return fmt::format("{{\"id\":{},\"ok\":false,\"error\":{}}}", id, dump(error.message));
    return fmt::format("{{\"id\":{},\"ok\":false,\"error\":{},\"errorKey\":{}}}", id, dump(error.message),
                       dump(message_json(*key)));
}

// Event names pages may listen to: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    // The cast is needed: isalnum is undefined for negative values, which non-ASCII bytes are
    // where char is signed. Barring quotes here is also what lets event_message_head find the
    // payload key by a plain search.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

// One listen call of one page. The weak pointer keeps the table from holding a closed page alive;
// an expired entry is skipped when events go out and swept by the next detach.
struct Listener {
    std::weak_ptr<PageChannel> channel;
    std::string event;
    std::uint64_t handler;
};

}  // namespace

std::string shell_not_found_error(std::string_view key) { return fmt::format("command {} not found", key); }

// Held by shared_ptr so that the sinks on the bus can keep weak pointers to it: a sink called
// after the router is gone finds nothing to lock and does nothing.
struct Router::Impl : std::enable_shared_from_this<Impl> {
    const config::AccessList& access;
    CommandFn program_commands;
    runtime::EventBus& bus;

    // Guards the maps and counters below. It is not recursive and the deliver methods take it, so
    // channel sends, bus calls and command handlers all run after it is released.
    std::mutex mutex;
    std::map<std::string, CommandFn, std::less<>> shell_commands;
    // A label can have several pages at once, as when a new page is attached before the old one is
    // detached. They share one LabelSink.
    std::map<std::string, std::vector<std::weak_ptr<PageChannel>>, std::less<>> channels_by_label;
    // Ids only grow, so walking the map sends an event to its listeners in the order they were
    // added.
    std::map<std::uint64_t, Listener> listeners;  // by event id
    std::uint64_t next_event_id = 1;
    // Events kept for the first listener of one window label: event -> label, and the
    // payloads that found no listener there yet.
    std::map<std::string, std::string, std::less<>> held_events;
    // Bare payloads, not whole messages: the callback number and event id are known only once a
    // listener is there.
    std::map<std::string, std::vector<std::string>, std::less<>> held_payloads;
    bool held_sink_added = false;

    Impl(const config::AccessList& a, CommandFn p, runtime::EventBus& b)
        : access(a), program_commands(std::move(p)), bus(b) {}

    // Delivers bus events to the pages of one window label.
    class LabelSink : public runtime::EventSink {
    public:
        LabelSink(std::weak_ptr<Impl> impl, std::string label) : impl_(std::move(impl)), label_(std::move(label)) {}
        void deliver(std::string_view event, const std::string& payload_json) override {
            // The locked pointer also keeps Impl alive until the delivery is done.
            if (auto impl = impl_.lock()) impl->deliver(label_, event, payload_json);
        }

    private:
        std::weak_ptr<Impl> impl_;
        std::string label_;
    };

    // Delivers held events: to the label's listeners, or kept until one appears. Deciding and
    // keeping under one hold of the lock means a listener added meanwhile misses nothing.
    class HeldSink : public runtime::EventSink {
    public:
        explicit HeldSink(std::weak_ptr<Impl> impl) : impl_(std::move(impl)) {}
        void deliver(std::string_view event, const std::string& payload_json) override {
            if (auto impl = impl_.lock()) impl->deliver_or_hold(event, payload_json);
        }

    private:
        std::weak_ptr<Impl> impl_;
    };

    using Outgoing = std::vector<std::pair<std::shared_ptr<PageChannel>, std::string>>;

    // join_page_messages (page_messages.h) reads this form back to group a listener's events.
    static std::string event_message(std::uint64_t handler, std::string_view event, std::uint64_t id,
                                     const std::string& payload_json) {
        // The payload is already JSON and goes in as it stands. Handler 5, event "tick", id 3 and
        // payload {"n":1} give {"callback":5,"record":{"event":"tick","id":3,"payload":{"n":1}}}.
        // A change of key order or spacing here would stop event_message_head from recognising
        // events.
        return fmt::format("{{\"callback\":{},\"record\":{{\"event\":{},\"id\":{},\"payload\":{}}}}}", handler,
                           dump(std::string(event)), id, payload_json);
    }

    // Under the lock.
    Outgoing messages_for(std::string_view label, std::string_view event, const std::string& payload_json) {
        Outgoing out;
        // One message per listener, not per page: a page that listens twice to an event gets it
        // twice, each with its own callback.
        for (const auto& [id, l] : listeners) {
            if (l.event != event) continue;
            auto channel = l.channel.lock();
            if (!channel || channel->label() != label) continue;
            // The shared pointer in the result keeps the page alive until its message is sent
            // outside the lock.
            out.emplace_back(channel, event_message(l.handler, event, id, payload_json));
        }
        return out;
    }

    void deliver(std::string_view label, std::string_view event, const std::string& payload_json) {
        Outgoing out;
        {
            std::lock_guard lock(mutex);
            // A held event for its own label is left to the HeldSink, or the page could get it
            // from both sinks. Pages of other labels still get it here.
            if (auto held = held_events.find(event); held != held_events.end() && held->second == label) return;
            out = messages_for(label, event, payload_json);
        }
        for (auto& [channel, message] : out) channel->send(std::move(message));
    }

    void deliver_or_hold(std::string_view event, const std::string& payload_json) {
        Outgoing out;
        {
            std::lock_guard lock(mutex);
            auto held = held_events.find(event);
            // Events that were not registered for holding are the label sinks' work.
            if (held == held_events.end()) return;
            out = messages_for(held->second, event, payload_json);
            if (out.empty()) held_payloads[std::string(event)].push_back(payload_json);
        }
        for (auto& [channel, message] : out) channel->send(std::move(message));
    }

    CallResult listen(const std::shared_ptr<PageChannel>& from, const json& args) {
        auto event = args.find("event");
        auto handler = args.find("handler");
        // The order of the tests matters: get<std::string>() throws on a value that is not a
        // string.
        if (event == args.end() || !event->is_string() || !valid_event_name(event->get<std::string>()))
            return Error{ErrorKind::InvalidInput, "plugin:event|listen: invalid event name"};
        // The parser stores whole numbers from 0 up as unsigned, so -1, 1.5 and "3" are all
        // refused.
        if (handler == args.end() || !handler->is_number_unsigned())
            return Error{ErrorKind::InvalidInput, "plugin:event|listen: invalid handler"};
        const std::string name = event->get<std::string>();
        const std::uint64_t callback = handler->get<std::uint64_t>();
        std::uint64_t id = 0;
        std::vector<std::string> kept;
        {
            std::lock_guard lock(mutex);
            id = next_event_id++;
            listeners[id] = Listener{from, name, callback};
            // Adding the listener and taking the kept payloads happen under one lock, so an event
            // is either among those taken or finds the new listener. Only a page of the label the
            // event is held for may take them.
            if (auto held = held_events.find(name); held != held_events.end() && held->second == from->label()) {
                if (auto payloads = held_payloads.find(name); payloads != held_payloads.end()) {
                    // Taken whole and erased, so a second listener for the same event gets none of
                    // them.
                    kept = std::move(payloads->second);
                    held_payloads.erase(payloads);
                }
            }
        }
        // The page made its callback before asking, so the event may come before the reply.
        for (const auto& payload : kept) from->send(event_message(callback, name, id, payload));
        // The page passes this id back as `eventId` to unlisten.
        return ordered_json(id);
    }

    CallResult unlisten(const std::shared_ptr<PageChannel>& from, const json& args) {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned())
            return Error{ErrorKind::InvalidInput, "plugin:event|unlisten: invalid eventId"};
        std::lock_guard lock(mutex);
        // A page may remove only its own listeners; an unknown id is already gone.
        auto it = listeners.find(id->get<std::uint64_t>());
        if (it != listeners.end() && it->second.channel.lock() == from) listeners.erase(it);
        // The answer is null whether or not a listener was removed.
        return ordered_json(nullptr);
    }
};

Router::Router(const config::AccessList& access, CommandFn program_commands, runtime::EventBus& bus)
    : impl_(std::make_shared<Impl>(access, std::move(program_commands), bus)) {}

Router::~Router() {
    // The labels are copied first so that the bus is called without the mutex held.
    std::vector<std::string> labels;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& [label, _] : impl_->channels_by_label) labels.push_back(label);
    }
    for (const auto& label : labels) impl_->bus.remove_sink(label);
    if (impl_->held_sink_added) impl_->bus.remove_sink(HELD_SINK_LABEL);
}

void Router::register_shell_command(std::string key, CommandFn handler) {
    std::lock_guard lock(impl_->mutex);
    // Registering a key again replaces its handler; a call already running keeps the copy it took.
    impl_->shell_commands[std::move(key)] = std::move(handler);
}

void Router::attach(const std::shared_ptr<PageChannel>& channel) {
    bool first_of_label = false;
    {
        std::lock_guard lock(impl_->mutex);
        auto& list = impl_->channels_by_label[channel->label()];
        // Dead pages go first, so a label left with only dead ones counts as new and its sink is
        // added again.
        std::erase_if(list, [](const auto& w) { return w.expired(); });
        first_of_label = list.empty();
        list.push_back(channel);
    }
    if (first_of_label)
        impl_->bus.add_sink(channel->label(), std::make_shared<Impl::LabelSink>(impl_, channel->label()));
}

void Router::hold_until_listened(std::string event, std::string label) {
    bool add_sink = false;
    {
        std::lock_guard lock(impl_->mutex);
        // A second call for the same event replaces the label it is held for.
        impl_->held_events[std::move(event)] = std::move(label);
        // exchange returns the old flag: false on the first call, which adds the sink, and true on
        // later ones, which share it.
        add_sink = !std::exchange(impl_->held_sink_added, true);
    }
    if (add_sink) impl_->bus.add_sink(HELD_SINK_LABEL, std::make_shared<Impl::HeldSink>(impl_));
}

void Router::detach(const std::shared_ptr<PageChannel>& channel) {
    bool last_of_label = false;
    {
        std::lock_guard lock(impl_->mutex);
        // Sweeps listeners of pages that are already gone along with those of this channel.
        std::erase_if(impl_->listeners, [&](const auto& entry) {
            auto c = entry.second.channel.lock();
            return !c || c == channel;
        });
        auto it = impl_->channels_by_label.find(channel->label());
        if (it != impl_->channels_by_label.end()) {
            std::erase_if(it->second, [&](const auto& w) { return w.expired() || w.lock() == channel; });
            if (it->second.empty()) {
                impl_->channels_by_label.erase(it);
                // The sink goes only with the label's last page. On a reload that attaches the new
                // page first, the list goes from one to two and back to one, and the sink stays.
                last_of_label = true;
            }
        }
    }
    if (last_of_label) impl_->bus.remove_sink(channel->label());
}

void Router::receive(const std::shared_ptr<PageChannel>& from, std::string_view message) {
    // Parts nested past the bound are left out while parsing (the parser itself does not
    // recurse), so a call that nests too deep still gets its one answer: an error.
    bool too_deep = false;
    json::parser_callback_t keep_shallow = [&too_deep](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // A container at exactly the bound still passes. Returning false drops the whole
        // container, and parsing goes on to the end of the message.
        if (opens && depth > static_cast<int>(ql::json::MAX_NESTING_DEPTH)) {
            too_deep = true;
            return false;
        }
        return true;
    };
    json parsed = json::parse(message.begin(), message.end(), keep_shallow, false);
    // With exceptions turned off, a syntax error comes back as a discarded value. Without an
    // unsigned id there is no call to address a reply to, so such messages are only logged.
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number_unsigned()) {
        log_warn(LOG_TARGET, "dropped a malformed page message from window '{}'", from->label());
        return;
    }
    const std::uint64_t id = parsed["id"].get<std::uint64_t>();
    // One reply per call, even when a handler misbehaves.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    // A handler may keep the reply long after the page has closed; a late answer is then dropped
    // instead of keeping the page alive.
    std::weak_ptr<PageChannel> weak = from;
    Reply reply = [weak, id, replied](CallResult result) {
        // Copies of the reply share the flag, and exchange lets just one of them through, even
        // across threads. If a handler replies and then throws, the error reply from call ends
        // here.
        if (replied->exchange(true)) return;
        if (auto channel = weak.lock()) channel->send(reply_message(id, result));
    };

    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) {
        reply(Error{ErrorKind::InvalidInput, "invalid call: no command name"});
        return;
    }
    std::string name = cmd->get<std::string>();
    // Tested before the arguments are read, since the parts that were too deep are missing from
    // them.
    if (too_deep) {
        reply(Error{ErrorKind::InvalidInput, fmt::format("invalid call to `{}`: {}", name, ql::json::too_deep_reason())});
        return;
    }
    json args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();
    // Missing and null arguments both become {}, so handlers see one form for "no arguments".
    if (args.is_null()) args = json::object();

    CallContext context{from->label(), from->local()};
    // Unlike the reply, this may be used many times for one call; once the page is gone it does
    // nothing.
    context.send_to_callback = [weak](std::uint64_t callback, const ordered_json& record) {
        if (auto channel = weak.lock()) channel->send(fmt::format("{{\"callback\":{},\"record\":{}}}", callback, dump(record)));
    };
    // These two need the page's channel, which call does not receive, so they are admitted and
    // answered here.
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
        if (auto admitted = admit(impl_->access, name, context); !admitted) {
            log_warn(LOG_TARGET, "refused '{}' from window '{}'", name, context.window_label);
            reply(std::move(admitted).error());
        } else {
            reply(name == "plugin:event|listen" ? impl_->listen(from, args) : impl_->unlisten(from, args));
        }
        return;
    }
    call(context, std::move(name), std::move(args), std::move(reply));
}

void Router::call(const CallContext& context, std::string name, nlohmann::json args, Reply reply) {
    // Admission comes before the lookup, so a refused caller gets the refusal whether or not the
    // key has a handler.
    if (auto admitted = admit(impl_->access, name, context); !admitted) {
        log_warn(LOG_TARGET, "refused '{}' from window '{}'", name, context.window_label);
        reply(std::move(admitted).error());
        return;
    }
    try {
        if (!is_shell_key(name)) {
            // The reply is copied, not moved, so that the catch block below can still answer if
            // the handler throws.
            impl_->program_commands(context, std::move(name), std::move(args), reply);
            return;
        }
        CommandFn handler;
        {
            std::lock_guard lock(impl_->mutex);
            // Copied under the lock and run outside it, so a slow handler does not hold up events,
            // and a handler may register commands itself.
            if (auto it = impl_->shell_commands.find(name); it != impl_->shell_commands.end()) handler = it->second;
        }
        if (!handler) {
            reply(Error{ErrorKind::NotFound, shell_not_found_error(name)});
            return;
        }
        handler(context, std::move(name), std::move(args), reply);
    } catch (const std::exception& e) {
        log_error(LOG_TARGET, "page call failed: {}", e.what());
        reply(Error{ErrorKind::Internal, e.what()});
    }
}

}  // namespace ql::ipc
