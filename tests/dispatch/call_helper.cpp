/*
 * Turns the callback style of the dispatcher into a blocking call. The reply callback stores its
 * result in a shared block under a mutex and signals; the caller waits for that signal, then
 * returns a copy of what was collected.
 */
#include "call_helper.h"

#include <condition_variable>
#include <mutex>

namespace ql::test {

CallOutcome call(const dispatch::Dispatcher& d, std::string name, nlohmann::json args,
                 std::shared_ptr<dispatch::Window> window, std::chrono::milliseconds timeout) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        CallOutcome out;
    };
    // The callback owns a share of this block, so a reply that comes after the timeout still
    // writes to live memory.
    auto shared = std::make_shared<Shared>();
    dispatch::CommandCall c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.window = std::move(window);
    c.reply = [shared](dispatch::CommandResult r) {
        std::lock_guard lock(shared->m);
        ++shared->out.replies;
        shared->out.reply_thread = std::this_thread::get_id();
        if (r) {
            shared->out.ok = dispatch::reply_text(*r);
        } else {
            shared->out.error = r.error().message;
        }
        shared->cv.notify_all();
    };
    const bool handled = d.handle_command(std::move(c));
    std::unique_lock lock(shared->m);
    // A refused call is not waited for and returns at once with no replies. For a handled one the
    // count is tested before sleeping, so a reply given inside handle_command is not missed.
    if (handled) {
        shared->cv.wait_for(lock, timeout, [&] { return shared->out.replies > 0; });
        // A second reply would be a fault; give it a moment to show.
        shared->cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return shared->out.replies > 1; });
    }
    CallOutcome out = shared->out;
    out.handled = handled;
    return out;
}

}  // namespace ql::test
