// Pages and the native side: calls with replies, events, the security policy, navigation.

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "assets/generated_context.h"
#include "ipc/app_commands.h"
#include "ipc/router.h"
#include "runtime/events.h"
#include "platform/shell/shell_fixture.h"
#include "support/child_process.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// The connect-src part is what the policy test at the end sees reported when its page fetches from
// another host. Loosening it here would change that test's expected directive.
const char* CSP = "default-src 'self'; connect-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";
const char* BRIDGE_PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>page</body></html>";

// The application's configuration (its access list and version), built once.
const assets::GeneratedContext& context() {
    static const assets::GeneratedContext built = [] {
        std::optional<assets::GeneratedContext> c;
        // The optional gives the thread a place to build into before a value exists. The join must
        // come before the move below, as it guarantees that the value is complete and visible to
        // this thread. Later calls skip all this, because a function's static is initialised once,
        // even when several threads ask together.
        std::thread([&] { c = assets::build_generated_context(); }).join();
        return std::move(*c);
    }();
    return built;
}

// A router as the application wires it: admission by the real access list, the app group,
// the shell's keys, and `commands` for program commands.
struct Bridge {
    ipc::Router router;
    explicit Bridge(ipc::CommandFn commands) : router(context().access, std::move(commands)) {
        ipc::register_app_commands(router, context());
    }
};

// The returned options hold a plain pointer to the bridge's router, so the bridge must outlive the
// run_shell call they are given to. The tests therefore declare the Bridge first, outside the
// shell's body.
ShellOptions options_with(Bridge& bridge) {
    const auto dir = std::filesystem::temp_directory_path() / "ql-page-bridge-test";
    std::filesystem::create_directories(dir);
    ShellOptions options{.product_name = "Quorumlane", .version = "0.2.1", .identifier = "com.quorumlane.app",
                         .windows = {main_window_spec()}, .data_dir = dir,
                         .assets = serve_pages({{"/index.html", {BRIDGE_PAGE, "text/html", CSP}}}), .router = &bridge.router};
    return options;
}

ipc::CommandFn no_commands() {
    // Answers on the spot with a failure, for tests that need only the bridge's own keys and
    // events. A program command called by mistake then rejects in the page rather than leaving its
    // promise pending.
    return [](const ipc::CallContext&, std::string name, nlohmann::json, ipc::Reply reply) {
        reply(Error{ErrorKind::NotFound, "command " + name + " not found"});
    };
}

std::shared_ptr<ShellWindow> loaded_main(Shell& shell) {
    auto main = shell.window("main");
    // Null means there is no window called main. The outcome of the wait is not passed on, so a
    // caller's null check says nothing about the page having loaded.
    if (main) wait_until([&] { return main->page_loaded(); });
    return main;
}

TEST(PageBridge, CallsAreAnsweredAndFailuresRejectWithTheErrorText) {
    // Atomic because the command handler writes it and the test body reads it, possibly on
    // different threads. The handler sets it before it starts the reply, so the value is settled
    // once the page has its answer.
    std::atomic<bool> local{false};
    Bridge bridge([&](const ipc::CallContext& c, std::string name, nlohmann::json args, ipc::Reply reply) {
        if (name == "echo") {
            local = c.local && c.window_label == "main";
            // Replies may come from any thread.
            std::thread([args, reply] { reply(nlohmann::ordered_json{{"got", args}}); }).detach();
        } else {
            reply(Error{ErrorKind::NotFound, "命令未找到: " + name});
        }
    });
    auto options = options_with(bridge);
    run_shell(std::move(options), [&](Shell& shell) {
        shell.register_shell_keys(bridge.router);
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);

        auto echoed = eval(*main, "return await window.__QL_INTERNALS__.invoke('echo', {a: 1, b: null, s: '文字'})");
        ASSERT_TRUE(echoed) << echoed.error().message;
        // eval hands back the page's value as JSON text. Both sides are parsed here so that key
        // order and spacing don't matter; the plain strings further down are compared with their
        // JSON quotes included.
        EXPECT_EQ(nlohmann::json::parse(*echoed), nlohmann::json::parse(R"({"got":{"a":1,"b":null,"s":"文字"}})"));
        EXPECT_TRUE(local);

        // The catch returns the rejected value itself, which must be the bare error text. An Error
        // object would not turn into this string when written as JSON.
        auto failed = eval(*main, "try { await window.__QL_INTERNALS__.invoke('nope', {}); return 'resolved'; }"
                                  " catch (e) { return e; }");
        ASSERT_TRUE(failed);
        EXPECT_EQ(*failed, "\"命令未找到: nope\"");

        auto version = eval(*main, "return await window.__QL_INTERNALS__.invoke('plugin:app|version')");
        ASSERT_TRUE(version);
        EXPECT_EQ(*version, "\"0.2.1\"");

        auto maximized = eval(*main, "return await window.__QL_INTERNALS__.invoke('plugin:window|is_maximized')");
        ASSERT_TRUE(maximized);
        EXPECT_EQ(*maximized, "false");

        auto refused = eval(*main, "try { await window.__QL_INTERNALS__.invoke('plugin:shell|open', {path: 'file:///etc/passwd'});"
                                   " return 'opened'; } catch (e) { return e; }");
        ASSERT_TRUE(refused);
        // Both outcomes come back as a string, and 'opened' lacks these words, so the check fails
        // too if the address was opened after all.
        EXPECT_NE(refused->find("only http and https"), std::string::npos) << *refused;

        // Keys outside the access list never reach a handler.
        auto resized = eval(*main, "try { await window.__QL_INTERNALS__.invoke('plugin:window|set_size', {}); return 'done'; }"
                                   " catch (e) { return e; }");
        ASSERT_TRUE(resized);
        EXPECT_NE(resized->find("plugin:window|set_size"), std::string::npos) << *resized;
    });
}

TEST(PageBridge, NativeEventsReachListeningPagesUntilTheyUnlisten) {
    Bridge bridge(no_commands());
    run_shell(options_with(bridge), [&](Shell& shell) {
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        // Each eval runs as a function body of its own, so its constants are gone afterwards. What
        // later scripts need, the received records and the event id for unlisten, is kept on
        // window.
        auto listened = eval(*main, R"(
            const shell = window.__QL_INTERNALS__;
            window.got = [];
            const handler = shell.transformCallback((record) => window.got.push(record));
            window.eventId = await shell.invoke('plugin:event|listen', {event: 'transcript-update', target: {kind: 'Any'}, handler});
            return window.eventId;)");
        ASSERT_TRUE(listened) << listened.error().message;

        auto& bus = runtime::EventBus::global();
        bus.emit("transcript-update", nlohmann::ordered_json{{"text", "你好"}, {"is_partial", false}});
        bus.emit("other-event", 1);
        // The length arrives as JSON text, hence the comparison with "1". A failed eval gives an
        // empty string and is simply tried again until the wait runs out.
        ASSERT_TRUE(wait_until([&] { return eval(*main, "return window.got.length").value_or("") == "1"; }));
        auto got = eval(*main, "return window.got[0]");
        ASSERT_TRUE(got);
        // The record's id must be the one listen returned. That answer is already JSON, so it is
        // spliced in unquoted: an answer of 7 would make the expected text "id":7.
        EXPECT_EQ(nlohmann::json::parse(*got),
                  nlohmann::json::parse(R"({"event":"transcript-update","id":)" + *listened +
                                        R"(,"payload":{"text":"你好","is_partial":false}})"));

        ASSERT_TRUE(eval(*main, "await window.__QL_INTERNALS__.invoke('plugin:event|unlisten', {event: 'transcript-update', eventId: window.eventId}); return 0"));
        // Events reach the page in the order emitted: once a later one has arrived, the two
        // unlistened ones had their chance.
        ASSERT_TRUE(eval(*main, R"(
            window.marks = [];
            await window.__QL_INTERNALS__.invoke('plugin:event|listen', {event: 'marker', target: {kind: 'Any'},
                handler: window.__QL_INTERNALS__.transformCallback((record) => window.marks.push(record))});
            return 0;)"));
        // One event goes to all and one to this window by name, so both ways of sending are tried
        // against the removed listener. The marker must be emitted last, since its arrival is what
        // shows that the earlier ones have passed.
        bus.emit("transcript-update", 2);
        bus.emit_to("main", "transcript-update", 3);
        bus.emit_to("main", "marker", 4);
        ASSERT_TRUE(wait_until([&] { return eval(*main, "return window.marks.length").value_or("") == "1"; }));
        // Still the single record from before: this covers the two events after unlisten, and also
        // other-event, which was emitted earlier and has no listener.
        EXPECT_EQ(eval(*main, "return window.got.length").value_or(""), "1");
    });
}

// Events emitted faster than the page takes them reach it together: every one arrives, in
// order, with its text exactly as emitted (quotes, backslashes, line separators, markup).
TEST(PageBridge, ABurstOfEventsArrivesInOrderWithItsTextIntact) {
    Bridge bridge(no_commands());
    run_shell(options_with(bridge), [&](Shell& shell) {
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(eval(*main, R"(
            const shell = window.__QL_INTERNALS__;
            window.got = [];
            const handler = shell.transformCallback((record) => window.got.push(record.payload));
            await shell.invoke('plugin:event|listen', {event: 'transcript-update', target: {kind: 'Any'}, handler});
            return 0;)"));

        constexpr int COUNT = 300;
        // Each piece would be changed or would end something if the text were pasted into a script
        // unescaped: the quote and backslash in a string, ${x} in a template, </script> in markup.
        // The last character lies outside the 16-bit range and takes a surrogate pair in the page.
        const std::string text = "引号\" \\ \u2028\u2029 </script> ${x} \U0001F600";
        auto& bus = runtime::EventBus::global();
        for (int i = 0; i < COUNT; ++i) bus.emit("transcript-update", nlohmann::ordered_json{{"n", i}, {"text", text}});
        ASSERT_TRUE(wait_until([&] { return eval(*main, "return window.got.length").value_or("") == std::to_string(COUNT); }));
        auto got = eval(*main, "return window.got");
        ASSERT_TRUE(got);
        const auto payloads = nlohmann::json::parse(*got);
        ASSERT_EQ(payloads.size(), static_cast<std::size_t>(COUNT));
        for (int i = 0; i < COUNT; ++i) {
            SCOPED_TRACE(i);
            // The inner parentheses are needed, as the macro would otherwise split its arguments
            // at the commas between the braces. Comparing n with the index proves the order as
            // well as the content.
            EXPECT_EQ(payloads[i], (nlohmann::json{{"n", i}, {"text", text}}));
        }
    });
}

// A text holding several messages is handled message by message: what one message starts in
// microtasks (a listener removing itself, a chain of awaits removing another) is done before
// the next message is seen, across more messages than one round of the page's pump takes.
TEST(PageBridge, MessagesOfOneTextAreHandledAsIfEachCameAlone) {
    Bridge bridge(no_commands());
    run_shell(options_with(bridge), [&](Shell& shell) {
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        // The first text holds 74 messages: five, then a3 to a70, then d1. The second is handed
        // over in the same turn, without an await, so it has to queue behind the first. Its end
        // message resolves done, which keeps the log from being read early.
        auto log = eval(*main, R"(
            const shell = window.__QL_INTERNALS__;
            const log = [];
            const ev = (callback, payload) => ({callback, record: {payload}});
            const a = shell.transformCallback((r) => log.push(`a${r.payload}`));
            const b = shell.transformCallback((r) => {
              log.push(`b${r.payload}`);
              Promise.resolve().then(() => shell.unregisterCallback(b));
            });
            const d = shell.transformCallback((r) => log.push(`d${r.payload}`));
            const e = shell.transformCallback(() => {
              Promise.resolve().then(async () => {
                await null;
                log.push('e');
                shell.unregisterCallback(d);
              });
            });
            let finished;
            const done = new Promise((resolve) => (finished = resolve));
            const end = shell.transformCallback(() => finished());
            const many = Array.from({length: 68}, (_, i) => ev(a, i + 3));
            window.__QL_RECEIVE__(JSON.stringify([ev(a, 1), ev(b, 1), ev(a, 2), ev(b, 2), ev(e, 0), ...many, ev(d, 1)]));
            window.__QL_RECEIVE__(JSON.stringify([ev(a, 71), ev(end, 0)]));
            await done;
            return log;)");
        ASSERT_TRUE(log) << log.error().message;
        // b2 is missing because b removed itself in a microtask after b1. The e entry stands
        // before a3 because its whole chain of awaits finishes first, and that chain also removes
        // d, so d1 at the far end of the text leaves no entry.
        nlohmann::json expected = nlohmann::json::array({"a1", "b1", "a2", "e"});
        for (int i = 3; i <= 71; ++i) expected.push_back("a" + std::to_string(i));
        EXPECT_EQ(nlohmann::json::parse(*log), expected);
    });
}

// An inline callback promises to start nothing in microtasks, so the message after its own is
// handed on at once; after any other message the page still waits for its microtasks.
TEST(PageBridge, InlineCallbacksTakeTheirMessagesInOneGo) {
    Bridge bridge(no_commands());
    run_shell(options_with(bridge), [&](Shell& shell) {
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        // Every callback here, the inline one included, notes a "later" entry from a microtask,
        // which shows where the page paused between messages.
        auto log = eval(*main, R"(
            const shell = window.__QL_INTERNALS__;
            const log = [];
            const noting = (name) => (r) => {
              log.push(`${name}${r.payload}`);
              queueMicrotask(() => log.push(`${name}${r.payload} later`));
            };
            const inline = shell.transformCallback(noting('i'), false, true);
            const plain = shell.transformCallback(noting('p'));
            let finished;
            const done = new Promise((resolve) => (finished = resolve));
            const end = shell.transformCallback(() => finished());
            const ev = (callback, payload) => ({callback, record: {payload}});
            window.__QL_RECEIVE__(JSON.stringify([ev(inline, 1), ev(inline, 2), ev(plain, 1), ev(inline, 3), ev(plain, 2), ev(end, 0)]));
            await done;
            return log;)");
        ASSERT_TRUE(log) << log.error().message;
        // i1 and i2 are inline, so i2 and p1 follow at once. p1 is plain, so the three waiting
        // microtasks run before i3. i3 is inline again and lets p2 through, and p2's pause brings
        // out the last two entries before the end message.
        EXPECT_EQ(nlohmann::json::parse(*log),
                  nlohmann::json::array({"i1", "i2", "p1", "i1 later", "i2 later", "p1 later", "i3", "p2", "i3 later", "p2 later"}));
    });
}

// A call may still hold its page's window when the program ends (a command finishing on the
// pool): the window ends with the shell all the same, and the call letting it go afterwards, on
// a thread of its own, touches nothing of the shell that is gone.
TEST(PageBridge, AWindowACallStillHoldsEndsWithTheShell) {
    // The handler is built before any shell exists, so it reaches the shell through this pointer,
    // which the body fills before the page makes its call. Both variables are declared ahead of
    // the bridge because its handler refers to them.
    Shell* running = nullptr;
    std::shared_ptr<ShellWindow> held;
    Bridge bridge([&](const ipc::CallContext& c, std::string, nlohmann::json, ipc::Reply reply) {
        // Stored before the reply goes out, so the body can look at held as soon as the page's
        // await has returned.
        held = running->window(c.window_label);
        reply(nlohmann::ordered_json(nullptr));
    });
    unsigned long id = 0;
    run_shell(options_with(bridge), [&](Shell& shell) {
        running = &shell;
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(wait_until([&] { return main->x11_id() != 0; }));
        // Read while the window is alive, because the question to the window system comes after
        // the shell has ended.
        id = main->x11_id();
        ASSERT_TRUE(eval(*main, "await window.__QL_INTERNALS__.invoke('hold', {}); return 0"));
        ASSERT_NE(held, nullptr);
    });
    // A failed ASSERT inside the body leaves only the body, and the test carries on here. With the
    // id still 0 there would be no window to ask about.
    ASSERT_NE(id, 0ul);
    const auto info = run_child({"/usr/bin/xwininfo", "-id", std::to_string(id)});
    EXPECT_EQ(info.out.find("IsViewable"), std::string::npos) << info.out;
    // Moving held into the thread makes the release happen there. The join keeps the test waiting
    // for it, so a crash during the release falls within this test.
    std::thread([window = std::move(held)]() mutable { window.reset(); }).join();
}

TEST(PageBridge, PolicyRefusesOtherConnectionsNavigationAndNewWindows) {
    Bridge bridge(no_commands());
    run_shell(options_with(bridge), [&](Shell& shell) {
        auto main = loaded_main(shell);
        ASSERT_NE(main, nullptr);
        // A refused fetch alone proves little, as a failed connection rejects in the same way. The
        // recorded violation shows that the policy stopped it, and the short pause gives that
        // event time to be delivered.
        auto fetched = eval(*main, R"(
            const violations = [];
            document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
            let outcome;
            try { await fetch('http://127.0.0.1:1/'); outcome = 'fetched'; } catch (e) { outcome = 'refused'; }
            await new Promise((r) => setTimeout(r, 100));
            return [outcome, violations];)");
        ASSERT_TRUE(fetched) << fetched.error().message;
        EXPECT_EQ(*fetched, R"(["refused",["connect-src"]])");

        // Even the application's own address gets no new window, so the refusal doesn't depend on
        // where the address leads.
        EXPECT_EQ(eval(*main, "return window.open('quorumlane://localhost/index.html') === null").value_or(""), "true");

        const auto before = main->current_uri();
        ASSERT_TRUE(eval(*main, "location.href = 'http://127.0.0.1:9/elsewhere'; return 0"));
        // A refused navigation gives nothing to wait for, so the test allows it a fixed time to
        // take effect before comparing addresses.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(main->current_uri(), before);
        EXPECT_EQ(before.rfind("quorumlane://localhost/", 0), 0u);
        // Still the same document: the page's own state survived.
        EXPECT_EQ(eval(*main, "return document.body.textContent").value_or(""), "\"page\"");
    });
}

}  // namespace
}  // namespace ql::test
