/*
 * Carries a page call from its command name to its reply. The table row and its binding are looked
 * up first, then the arguments are read, then the body runs; the command's kind and the binding
 * decide which of these steps move to a runtime task. Exceptions from reading or running become
 * error replies. The call and its reply wrapper are shared, so they outlive the caller when work
 * moves to a task.
 */
#include "dispatch/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>

#include "common/json.h"
#include "common/log.h"
#include "runtime/tasks.h"

namespace ql::dispatch {
namespace {

constexpr const char* LOG_TARGET = "app_lib::dispatch";

// Delivers one reply; a call that ends without one (a lost task, an escaped exception)
// still gets an error, so the page's pending call never hangs.
class ReplyOnce {
public:
    ReplyOnce(std::string_view command, ReplyFn reply) : command_(command), reply_(std::move(reply)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    // Runs when the last holder lets go, which includes a queued task that is destroyed without
    // having run.
    ~ReplyOnce() {
        if (!sent_.load())
            send(Error{ErrorKind::Internal, fmt::format("command `{}` ended without a reply", command_)});
    }

    void send(CommandResult result) {
        // The exchange sets the flag and reads its old value in one step, so of two threads
        // arriving together only one replies. The flag is set before the reply function runs, so
        // one that throws is not called again.
        if (sent_.exchange(true)) return;
        if (!reply_) return;
        // The destructor also sends, and an exception leaving a destructor would end the program.
        try {
            reply_(std::move(result));
        } catch (const std::exception& e) {
            log_error(LOG_TARGET, "reply to `{}` failed: {}", command_, e.what());
        } catch (...) {
            log_error(LOG_TARGET, "reply to `{}` failed", command_);
        }
    }

private:
    std::string_view command_;  // points into the static table
    ReplyFn reply_;
    std::atomic<bool> sent_{false};
};

// An error that `f` returns passes through unlogged; only a thrown exception is logged and turned
// into an Internal error.
template <class F>
CommandResult guarded(std::string_view command, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        log_error(LOG_TARGET, "command `{}` failed: {}", command, e.what());
        return Error{ErrorKind::Internal, fmt::format("command `{}` failed: {}", command, e.what())};
    } catch (...) {
        log_error(LOG_TARGET, "command `{}` failed with an unknown exception", command);
        return Error{ErrorKind::Internal, fmt::format("command `{}` failed", command)};
    }
}

// Without a body the page arguments are still read, so a malformed call gets the same
// argument error as once the body exists.
Result<PreparedCall> prepare_unbound(const CallContext& ctx) {
    for (const ArgSpec& arg : ctx.spec.args) {
        auto r = extract_argument(ctx.spec.name, arg, ctx.args);
        if (!r) return std::move(r).error();
    }
    const CommandSpec& spec = ctx.spec;
    // Capturing the row by reference is sound because it lives in the static table, while `ctx` is
    // gone by the time this runs.
    return PreparedCall([&spec]() -> CommandResult {
        return Error{ErrorKind::Unsupported, not_built_error(spec.name, spec.owner)};
    });
}

// `binding` is null for a command without a body. The call is kept here because CallContext only
// refers to its arguments and window.
struct PendingCall {
    const CommandSpec& spec;
    const Registry::Binding* binding;
    CommandCall call;
    std::shared_ptr<ReplyOnce> reply;
};

// Extraction; on success the prepared body, else the reply has been sent.
std::optional<PreparedCall> prepare(PendingCall& p, AppHandle& app) {
    CallContext ctx{p.spec, p.call.args, app, p.call.window};
    // Filled from inside the lambda, since guarded() can return only a CommandResult; the initial
    // error is just a placeholder.
    Result<PreparedCall> prepared = Error{};
    auto r = guarded(p.spec.name, [&]() -> CommandResult {
        prepared = p.binding ? p.binding->prepare(ctx) : prepare_unbound(ctx);
        if (!prepared) return std::move(prepared).error();
        // Any success value would do here, as only a failure is looked at below.
        return nlohmann::ordered_json();
    });
    if (!r) {
        p.reply->send(std::move(r));
        return std::nullopt;
    }
    return std::move(*prepared);
}

void run_prepared(const CommandSpec& spec, const PreparedCall& body, ReplyOnce& reply) {
    reply.send(guarded(spec.name, body));
}

}  // namespace

bool Dispatcher::handle_command(CommandCall call) const {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;

    // The reply function leaves `call` before the rest of it is moved on the next line. The name
    // comes from the row because ReplyOnce keeps only a view, which must outlive the call.
    auto reply = std::make_shared<ReplyOnce>(spec->name, std::move(call.reply));
    auto pending = std::make_shared<PendingCall>(PendingCall{*spec, registry_.find(*spec), std::move(call), reply});
    const bool blocking = pending->binding && pending->binding->run_on == RunOn::Blocking;
    // A local reference lets the task capture the application handle itself and not this
    // dispatcher.
    AppHandle& app = app_;

    // A synchronous command reads its arguments on this thread even when its body is bound as
    // Blocking, so argument errors are replied before the return.
    if (spec->kind == CommandKind::Sync) {
        auto body = prepare(*pending, app);
        // The error reply is already sent; true still tells the shell that the name was known.
        if (!body) return true;
        if (!blocking) {
            run_prepared(*spec, *body, *reply);
            return true;
        }
        // `pending` is captured to keep the call's arguments and window alive until the body has
        // finished.
        runtime::spawn_blocking([spec, body = std::move(*body), reply, pending]() {
            run_prepared(*spec, body, *reply);
        });
        return true;
    }

    // Here reading the arguments moves into the task too, so even an argument error may arrive
    // after handle_command() has returned.
    auto task = [spec, pending, reply, &app]() {
        auto body = prepare(*pending, app);
        if (body) run_prepared(*spec, *body, *reply);
    };
    if (blocking) {
        runtime::spawn_blocking(std::move(task));
    } else {
        runtime::spawn(std::move(task));
    }
    return true;
}

std::string reply_text(const nlohmann::ordered_json& value) {
    return ql::json::dump(value);
}

}  // namespace ql::dispatch
