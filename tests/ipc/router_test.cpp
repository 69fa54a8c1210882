/*
 * Drives the router with JSON calls from in-memory pages and checks what each page is sent back,
 * in places down to the exact text. A call enters through receive and ends in a shell handler, a
 * listener change, the fixture's stub dispatcher or a refusal. Replies and bus events land in the
 * same list on the page, in the order sent, so the tests read them by position and count. A page
 * has to be attached before it calls, and detaching it ends its listeners. The PageDelivery tests
 * need no router: they check the functions that sort messages into replies, events and meter
 * events and work out when a delivery is due.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "common/keyed_error.h"
#include "common/message_keys.h"
#include "config/access_list.h"
#include "ipc/page_messages.h"
#include "ipc/router.h"
#include "support/page_text.h"

using namespace ql;
using namespace ql::ipc;
using nlohmann::json;

namespace {

// A page that keeps what it is sent instead of showing it. Label and locality are fixed at
// construction, and admission is decided on them. The mutex guards the list, so a message may
// arrive on one thread while a test reads on another.
class FakePage : public PageChannel {
public:
    FakePage(std::string label, bool local = true) : label_(std::move(label)), local_(local) {}
    const std::string& label() const override { return label_; }
    bool local() const override { return local_; }
    void send(std::string message) override {
        std::lock_guard lock(m_);
        sent_.push_back(std::move(message));
    }
    // Returns a copy made under the lock, so a saved result does not grow when later messages
    // arrive.
    std::vector<std::string> sent() const {
        std::lock_guard lock(m_);
        return sent_;
    }
    // Needs at least one message: back() on an empty list is undefined. Tests that expect silence
    // check the size or empty() instead.
    json last() const { return json::parse(sent().back()); }

private:
    std::string label_;
    bool local_;
    mutable std::mutex m_;
    std::vector<std::string> sent_;
};

// Builds the text a page would send. The id comes back in the reply, which ties the two together.
// json sorts its keys, so call(1, "x") gives {"args":{},"cmd":"x","id":1}; the router has to find
// the fields by name, not by place.
std::string call(std::uint64_t id, std::string_view cmd, const json& args = json::object()) {
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// The router takes the access list and the bus at construction, so both are declared before it;
// members are built in declaration order and destroyed in reverse, which keeps them alive for as
// long as the router.
class RouterTest : public ::testing::Test {
protected:
    config::AccessList access = config::resolve_access_list(config::main_capability());
    runtime::EventBus bus;
    std::vector<std::string> program_calls;
    // Stands in for the program's command dispatcher. It answers before it returns, so a test can
    // read the reply straight after receive.
    Router router{access,
                  [this](const CallContext& ctx, std::string name, json args, Reply reply) {
                      // One line per call, as "main start_recording {...}", so a test can check
                      // the window, the command and the arguments together, or compare the count
                      // to show that nothing ran.
                      program_calls.push_back(ctx.window_label + " " + name + " " + args.dump());
                      // The command name picks the outcome: a plain error, an error with a message
                      // key, or success with the arguments echoed back.
                      if (name == "fails") reply(Error{ErrorKind::InvalidInput, "失败了"});
                      else if (name == "fails_keyed")
                          reply(keyed_error(ErrorKind::Network, message_keys::WS_CONNECT_FAILED, {{"error", "timed out"}}));
                      else reply(nlohmann::ordered_json{{"echo", args}});
                  },
                  bus};

    // Attaches the page and hands it back. The test's own pointer keeps the page readable after a
    // detach. Labels may repeat, as they do when a reload is played out with a second "main".
    std::shared_ptr<FakePage> page(std::string label, bool local = true) {
        auto p = std::make_shared<FakePage>(std::move(label), local);
        router.attach(p);
        return p;
    }
};

}  // namespace

TEST_F(RouterTest, ProgramCommandsGoToTheDispatcherAndGetOneReply) {
    auto main = page("main");
    router.receive(main, call(1, "start_recording", {{"meetingName", "M"}}));
    EXPECT_EQ(program_calls, std::vector<std::string>{"main start_recording {\"meetingName\":\"M\"}"});
    // Compared as text, not as parsed JSON, so the field order id, ok, value is checked too.
    EXPECT_EQ(main->sent().back(), R"({"id":1,"ok":true,"value":{"echo":{"meetingName":"M"}}})");

    router.receive(main, call(2, "fails"));
    EXPECT_EQ(main->sent().back(), R"({"id":2,"ok":false,"error":"失败了"})");
    // A keyed error keeps its text where callers read it and adds the key beside it.
    router.receive(main, call(7, "fails_keyed"));
    // The parameter appears twice: filled into the text, for callers that show the error as it is,
    // and by itself under params, for callers that build their own wording from the key.
    EXPECT_EQ(main->sent().back(),
              R"({"id":7,"ok":false,"error":"WebSocket 连接失败: timed out","errorKey":{"key":"natWsConnectFailed",)"
              R"("text":"WebSocket 连接失败: timed out","params":{"error":"timed out"}}})");

    // Stand-alone windows call program commands without any entry in the access list.
    auto floating = page("floating");
    router.receive(floating, call(3, "toggle_mic_mute"));
    EXPECT_EQ(floating->last()["ok"], true);
}

TEST_F(RouterTest, AdmissionOfShellKeysAndOutsidePages) {
    // set_size has a handler, so the overlay's refusal below can come only from the access list
    // and not from a missing command.
    router.register_shell_command("plugin:window|set_size", [](auto&&, auto&&, auto&&, Reply r) { r(nullptr); });
    router.register_shell_command("plugin:window|minimize", [](auto&&, auto&&, auto&&, Reply r) { r(nullptr); });
    struct Case {
        const char* name;
        const char* label;
        bool local;
        const char* cmd;
        const char* error;  // nullptr: admitted
    };
    // The rows also fix the order of the checks. plugin:window|close has no handler, yet the print
    // window is told "not allowed", so admission comes before the lookup. plugin:dialog|open is
    // granted to main, passes admission and then fails as "not found".
    const Case cases[] = {
        {"main may minimise", "main", true, "plugin:window|minimize", nullptr},
        {"overlay may not resize", "subtitle-overlay", true, "plugin:window|set_size",
         "plugin:window|set_size not allowed on window \"subtitle-overlay\""},
        {"print window may not close through the shell", "summary-print", true, "plugin:window|close",
         "plugin:window|close not allowed on window \"summary-print\""},
        {"no file-system access", "main", true, "plugin:fs|read_file", "plugin:fs|read_file not allowed on window \"main\""},
        {"granted but not provided", "main", true, "plugin:dialog|open", "command plugin:dialog|open not found"},
        {"outside page", "main", false, "get_recording_state",
         "get_recording_state not allowed: the calling page is not one of the application's own"},
        {"unknown window", "devtools", true, "get_recording_state",
         "get_recording_state not allowed: unknown window \"devtools\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = page(c.label, c.local);
        std::size_t before = program_calls.size();
        router.receive(p, call(9, c.cmd));
        json reply = p->last();
        if (c.error) {
            EXPECT_EQ(reply["ok"], false);
            EXPECT_EQ(reply["error"], c.error);
            // A refused call must leave the dispatcher untouched, whether it names a shell command
            // or a program command.
            EXPECT_EQ(program_calls.size(), before);
        } else {
            EXPECT_EQ(reply["ok"], true);
        }
    }
}

TEST_F(RouterTest, ListenDeliversRecordsAndUnlistenIsIdempotent) {
    auto main = page("main");
    auto overlay = page("subtitle-overlay");
    // The handler number is the page's own callback id; it comes back as "callback" in each
    // delivery to this listener.
    router.receive(main, call(1, "plugin:event|listen", {{"event", "transcript-update"}, {"target", {{"kind", "Any"}}}, {"handler", 5}}));
    json listened = main->last();
    ASSERT_EQ(listened["ok"], true);
    // The reply's value is the listener's id. It is repeated in every record sent to the listener
    // and is what unlisten takes.
    std::uint64_t event_id = listened["value"];

    bus.emit("transcript-update", nlohmann::ordered_json{{"text", "hi"}});
    bus.emit("other-event", nlohmann::ordered_json{{"x", 1}});
    // other-event was emitted last, so finding the transcript record at the back also shows that
    // the unrelated event was not delivered.
    EXPECT_EQ(main->sent().back(),
              R"({"callback":5,"record":{"event":"transcript-update","id":)" + std::to_string(event_id) +
                  R"(,"payload":{"text":"hi"}}})");
    EXPECT_EQ(overlay->sent().size(), 0u);  // it never listened

    std::size_t count = main->sent().size();
    // The same id is removed twice. The second call finds no listener and still has to succeed,
    // since a page may clean up more than once.
    router.receive(main, call(2, "plugin:event|unlisten", {{"event", "transcript-update"}, {"eventId", event_id}}));
    router.receive(main, call(3, "plugin:event|unlisten", {{"event", "transcript-update"}, {"eventId", event_id}}));
    EXPECT_EQ(main->last()["ok"], true);
    bus.emit("transcript-update", nlohmann::ordered_json{{"text", "again"}});
    EXPECT_EQ(main->sent().size(), count + 2);  // the two replies, no event
}

TEST_F(RouterTest, DetachDropsTheListenersOfThatPage) {
    // Plays a reload: the old page goes and a new one with the same label listens with the same
    // handler number. Listeners therefore have to belong to the page itself, not to its label or
    // callback.
    auto first = page("main");
    router.receive(first, call(1, "plugin:event|listen", {{"event", "audio-levels"}, {"handler", 1}}));
    router.detach(first);
    auto reloaded = page("main");
    router.receive(reloaded, call(1, "plugin:event|listen", {{"event", "audio-levels"}, {"handler", 1}}));
    std::size_t before = first->sent().size();
    bus.emit("audio-levels", nlohmann::ordered_json::object());
    EXPECT_EQ(first->sent().size(), before);
    EXPECT_EQ(reloaded->last()["record"]["event"], "audio-levels");
}

TEST_F(RouterTest, MalformedMessagesAndMisbehavingHandlers) {
    auto main = page("main");
    // Neither message carries an id, so there is nothing to address a reply to and the page hears
    // nothing. With an id, as in the next call, the fault is reported.
    router.receive(main, "not json");
    router.receive(main, R"({"cmd":"x"})");
    EXPECT_TRUE(main->sent().empty());

    router.receive(main, R"({"id":4})");
    EXPECT_EQ(main->last()["error"], "invalid call: no command name");

    // Arguments nested deep enough to overflow a stack in any recursive walk: one answer, an
    // error, and the command never runs.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    // Put together as text because call() would first have to build and dump the nested value
    // itself. The id is still found, so the page gets an answer to this very call.
    router.receive(main, R"({"id":6,"cmd":"start_recording","args":{"meetingName":)" + deep + "}}");
    EXPECT_EQ(main->last(), json::parse(R"({"id":6,"ok":false,"error":"invalid call to `start_recording`: nesting deeper than 128 levels"})"));
    EXPECT_TRUE(program_calls.empty());

    router.receive(main, call(5, "plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}));
    EXPECT_EQ(main->last()["ok"], false);

    // The handler answers twice on purpose. The first reply, "0.2.1", settles the call and the
    // second must be dropped, or the page would get two answers for one id.
    router.register_shell_command("plugin:app|version", [](auto&&, auto&&, auto&&, Reply r) {
        r(nlohmann::ordered_json("0.2.1"));
        r(nlohmann::ordered_json("again"));
    });
    std::size_t before = main->sent().size();
    router.receive(main, call(6, "plugin:app|version"));
    EXPECT_EQ(main->sent().size(), before + 1);
    EXPECT_EQ(main->last()["value"], "0.2.1");
}

// A notice emitted before the main page listens (before it is even attached) reaches its
// first listener once; a later listener, a reload included, does not get it again.
TEST_F(RouterTest, HeldNoticeReachesTheFirstLateListenerOnce) {
    // Holding is asked for by event name and window label, and before the emit: no page is
    // attached yet, so the notice would otherwise have nobody to go to.
    router.hold_until_listened("orphan-recordings-recovered", "main");
    bus.emit("orphan-recordings-recovered", nlohmann::ordered_json{{"count", 1}});

    auto main = page("main");
    router.receive(main, call(1, "plugin:event|listen", {{"event", "audio-levels"}, {"handler", 2}}));
    EXPECT_EQ(main->sent().size(), 1u);  // a reply, nothing held for that event
    router.receive(main, call(2, "plugin:event|listen", {{"event", "orphan-recordings-recovered"}, {"handler", 7}}));
    const auto sent = main->sent();
    // In order: the reply to call 1, the held notice, the reply to call 2. The notice goes out
    // ahead of the reply that tells the page its listener id, so the page has to route it by
    // callback.
    ASSERT_EQ(sent.size(), 3u);
    const json notice = json::parse(sent[1]);
    EXPECT_EQ(notice["callback"], 7);
    EXPECT_EQ(notice["record"]["event"], "orphan-recordings-recovered");
    EXPECT_EQ(notice["record"]["payload"], (json{{"count", 1}}));
    EXPECT_EQ(notice["record"]["id"], json::parse(sent[2])["value"]);

    router.detach(main);
    auto reloaded = page("main");
    router.receive(reloaded, call(1, "plugin:event|listen", {{"event", "orphan-recordings-recovered"}, {"handler", 7}}));
    EXPECT_EQ(reloaded->sent().size(), 1u);  // only the reply

    // With the page listening, the event goes straight through and is not kept.
    bus.emit("orphan-recordings-recovered", nlohmann::ordered_json{{"count", 2}});
    EXPECT_EQ(reloaded->last()["record"]["payload"]["count"], 2);
    router.detach(reloaded);
    auto third = page("main");
    router.receive(third, call(1, "plugin:event|listen", {{"event", "orphan-recordings-recovered"}, {"handler", 7}}));
    // The event with count 2 was delivered live to the reloaded page, so the third page finds
    // nothing held and gets just its reply.
    EXPECT_EQ(third->sent().size(), 1u);
}

// Hosts send a reply at once and hold events that follow a delivery closely until one frame
// after it, so a burst reaches the page about once per frame.
TEST(PageDelivery, RepliesGoAtOnceEventsAtMostOncePerFrame) {
    using namespace std::chrono_literals;
    using T = std::chrono::steady_clock::time_point;
    const T last = T{} + 1s;
    struct Case {
        const char* name;
        bool reply_waiting;
        T now;
        T due;
    };
    // With no reply waiting, events are due at the later of now and one frame after the last
    // delivery. The rows hold while EVENT_FRAME lies between 3 ms and 40 ms; a value outside that
    // range needs new offsets here.
    const Case cases[] = {
        {"events right after a delivery wait for the frame", false, last + 3ms, last + EVENT_FRAME},
        {"events after a quiet spell go at once", false, last + 40ms, last + 40ms},
        {"events exactly one frame later go at once", false, last + EVENT_FRAME, last + EVENT_FRAME},
        {"a reply never waits, nor the events before it", true, last + 3ms, last + 3ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_delivery_due(c.reply_waiting, last, c.now), c.due);
    }
    // Both texts contain an "id". What marks a reply is an id at the top level; an event has its
    // id inside the record.
    EXPECT_TRUE(is_page_reply(R"({"id":3,"ok":true,"value":null})"));
    EXPECT_FALSE(is_page_reply(R"({"callback":7,"record":{"event":"e","id":1,"payload":null}})"));
}

// Level meter events alone wait longer and go two at a time; with anything else waiting, the
// frame rule holds for all.
TEST(PageDelivery, MeterEventsAloneWaitForTheMeterFrame) {
    using namespace std::chrono_literals;
    using T = std::chrono::steady_clock::time_point;
    const T last = T{} + 1s;
    struct Case {
        const char* name;
        bool reply_waiting;
        bool meters_only;
        T now;
        T due;
    };
    // The first row tells the two frames apart: 50 ms is past the display frame, which the 40 ms
    // row of the test before puts at 40 ms or less, yet meters alone still wait. The rows need
    // METER_FRAME between 50 ms and 150 ms.
    const Case cases[] = {
        {"meters right after a delivery wait for the meter frame", false, true, last + 50ms, last + METER_FRAME},
        {"meters after a quiet spell go at once", false, true, last + 150ms, last + 150ms},
        {"meters with another event wait for the display frame", false, false, last + 3ms, last + EVENT_FRAME},
        {"meters with a reply go at once", true, true, last + 3ms, last + 3ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_delivery_due(c.reply_waiting, c.meters_only, last, c.now), c.due);
    }
    EXPECT_TRUE(is_meter_event(R"({"callback":12,"record":{"event":"audio-levels","id":4,"payload":{"levels":[]}}})"));
    // The name audio-levels sits in the payload here, and inside a reply's string value in the
    // next check. Neither makes a meter event, so a plain search for the name would not do.
    EXPECT_FALSE(is_meter_event(R"({"callback":12,"record":{"event":"transcript-update","id":5,"payload":{"text":"audio-levels"}}})"));
    EXPECT_FALSE(is_meter_event(R"({"id":3,"ok":true,"value":"\"record\":{\"event\":\"audio-levels\""})"));
}

// What piled up for a page goes as one text; a listener's events in a row go as one group of
// payloads, and the page reads back every message in its order.
TEST_F(RouterTest, MessagesThatPiledUpGoAsOneTextWithEachListenersRunGrouped) {
    auto main = page("main");
    router.receive(main, call(1, "plugin:event|listen", {{"event", "translate-text-stream"}, {"handler", 7}}));
    router.receive(main, call(2, "plugin:event|listen", {{"event", "audio-levels"}, {"handler", 8}}));
    // Two so far, one reply per listen. They are cut off below so that just the piled-up messages
    // are joined.
    const std::size_t replies = main->sent().size();
    bus.emit("translate-text-stream", nlohmann::ordered_json{{"request_id", "r"}, {"delta", "a"}});
    // The delta holds text that looks like the end of a record and the start of a payload. Joining
    // has to leave it inside its string and not split the message there.
    bus.emit("translate-text-stream", nlohmann::ordered_json{{"request_id", "r"}, {"delta", ",\"payload\":}}"}});
    // Comes between events of the other listener, so those form two runs. Merging them into one
    // would move "b" and "c" ahead of the meter event.
    bus.emit("audio-levels", nlohmann::ordered_json{{"levels", json::array()}});
    bus.emit("translate-text-stream", nlohmann::ordered_json{{"request_id", "r"}, {"delta", "b"}});
    bus.emit("translate-text-stream", nlohmann::ordered_json{{"request_id", "r"}, {"delta", "c"}});
    router.receive(main, call(3, "start_recording", {{"meetingName", "M"}}));
    const auto all = main->sent();
    const std::vector<std::string> waiting(all.begin() + static_cast<std::ptrdiff_t>(replies), all.end());
    ASSERT_EQ(waiting.size(), 6u);

    const std::string text = join_page_messages(waiting);
    std::vector<json> originals;
    for (const auto& m : waiting) originals.push_back(json::parse(m));
    // Unpacks the groups again and compares with the messages as they were sent, so content and
    // order both have to survive the joining.
    EXPECT_EQ(test::page_text_messages(text), originals);
    // Six messages become four entries: the first two deltas, the meter event, the deltas "b" and
    // "c", and the reply.
    EXPECT_EQ(json::parse(text).size(), 4u) << text;  // two groups, the meter event and the reply
    // A single message goes out unchanged, with no array around it.
    EXPECT_EQ(join_page_messages({waiting[0]}), waiting[0]);

    // The group's own form, which the page's receive() reads.
    EXPECT_EQ(join_page_messages({R"({"callback":7,"record":{"event":"e","id":2,"payload":"x"}})",
                                  R"({"callback":7,"record":{"event":"e","id":2,"payload":{"n":1}}})",
                                  R"({"callback":71,"record":{"event":"e","id":2,"payload":1}})"}),
              R"([{"callback":7,"record":{"event":"e","id":2},"payloads":["x",{"n":1}]},{"callback":71,"record":{"event":"e","id":2,"payload":1}}])");
}
