/*
 * Exercises the way from a command name to its reply: a Registry binds bodies to names after
 * checking their signatures against the table, and a Dispatcher reads the arguments, supplies
 * injected parameters, runs the body and replies. Most tests go through test::call, which waits
 * for the reply and counts it. The fixture binds the application's own commands, while tests that
 * need a known result bind lambdas in a registry of their own. State can be managed after binding,
 * but must be there when a call needs it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "call_helper.h"
#include "common/log.h"
#include "shared/subtitle_records.h"

namespace ql::dispatch {
namespace {

// State that a body asks for as State<TestAppState>. The default name `db` tells the first managed
// instance from a later one.
struct TestAppState {
    std::string name = "db";
};
// A second state type under another name, used to bind a body to the wrong state.
struct OtherState {};

}  // namespace
}  // namespace ql::dispatch

// Gives each type the state name that rows and error texts use. The types are written with their
// full names from the global namespace, so the namespaces are closed before this and reopened
// after it.
QL_MANAGED_STATE_NAME(ql::dispatch::TestAppState, "AppState")
QL_MANAGED_STATE_NAME(ql::dispatch::OtherState, "OtherState")

namespace ql::dispatch {
namespace {

using nlohmann::json;
using test::call;

// The least a window needs: a label that the print_window test can read back, and operations that
// succeed without doing anything.
class TestWindow : public Window {
public:
    std::string label() const override { return "main"; }
    Result<void> show() override { return {}; }
    Result<void> set_focus() override { return {}; }
};

// Members are built in declaration order, so app and registry must stay above the dispatcher that
// is given them. The constructor body runs last, which means the commands are bound after the
// dispatcher exists; it has to see bindings made later.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() { app::register_all_commands(registry); }
    AppHandle app;
    Registry registry;
    Dispatcher dispatcher{registry, app};
};

TEST_F(DispatcherTest, OnlyExactNamesAreCommands) {
    for (const char* name : {"Start_recording", "start_recording ", "start_recordin", "abcdefghij",
                             "abcdefghijabcdefghijabcdefghijabcdefghijabcd", "plugin:app|version"}) {
        SCOPED_TRACE(name);
        auto out = call(dispatcher, name, json::object());
        // An unknown name is refused without any reply, so the caller has to answer it;
        // not_found_error supplies a text that contains the name.
        EXPECT_FALSE(out.handled);
        EXPECT_EQ(out.replies, 0);
        EXPECT_NE(not_found_error(name).find(name), std::string::npos);
    }
}

TEST_F(DispatcherTest, KnownCommandWithoutBodyNamesTheCommand) {
    // A registry with no bodies bound, so the check does not depend on which commands exist.
    Registry empty;
    // Hides the fixture's dispatcher, which has the application's bodies bound.
    Dispatcher dispatcher{empty, app};
    // Arguments are read first, so a malformed call gets the argument error.
    auto out = call(dispatcher, "start_audio_test",
                    json::parse(R"({"modelName":"m","micDeviceName":null,"systemDeviceName":null})"));
    // A name in the table counts as handled even with no body bound, so the caller gets an error
    // reply instead of a refusal.
    ASSERT_TRUE(out.handled);
    EXPECT_EQ(out.replies, 1);
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("`start_audio_test`"), std::string::npos) << *out.error;
    EXPECT_NE(out.error->find("not built"), std::string::npos) << *out.error;

    out = call(dispatcher, "start_audio_test", json::parse(R"({"modelName":"m","micDeviceName":5})"));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("invalid argument `micDeviceName`"), std::string::npos) << *out.error;
}

TEST_F(DispatcherTest, FirstBadArgumentInDeclarationOrderWins) {
    // `limit` is a float where an integer is due and `offset` is text. Reading stops at `limit`,
    // which comes first in the row, so the error must not mention `offset`.
    auto out = call(dispatcher, "api_get_recording_segments",
                    json::parse(R"({"recordingId":"r","limit":20.0,"offset":"x","source":7})"));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("`limit`"), std::string::npos) << *out.error;
    EXPECT_EQ(out.error->find("`offset`"), std::string::npos) << *out.error;

    out = call(dispatcher, "summary_cancel", json::object());
    ASSERT_TRUE(out.error);
    // The full wording is fixed here; other checks look only for parts of it.
    EXPECT_EQ(*out.error,
              "invalid argument `requestId` of command `summary_cancel`: missing required key `requestId`");
}

TEST_F(DispatcherTest, SyncRepliesOnTheCallingThreadAsyncOnATask) {
    auto out = call(dispatcher, "get_transcription_status", json::object());
    ASSERT_TRUE(out.handled);
    EXPECT_EQ(out.replies, 1);
    // The same thread means that the reply ran inside handle_command, before call began to wait.
    EXPECT_EQ(out.reply_thread, std::this_thread::get_id());
    ASSERT_TRUE(out.ok);
    // Compared as text, so the order of the fields counts too.
    EXPECT_EQ(*out.ok, R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");

    // focus_main_window is asynchronous; without a shell there is no main window.
    out = call(dispatcher, "focus_main_window", json::object());
    EXPECT_EQ(out.replies, 1);
    EXPECT_NE(out.reply_thread, std::this_thread::get_id());
    EXPECT_EQ(out.error, std::optional<std::string>("Main window not found"));
}

TEST_F(DispatcherTest, BindingIsCheckedAgainstTheRow) {
    // Starts empty, so the bound count below reflects only the attempts made in this test.
    Registry r;
    struct Case {
        const char* name;
        Result<void> result;
    };
    // Each body differs from its row in the way its case name says, and the binding is tried while
    // the array is being built. The first two are a pair: one takes the last number as int64
    // instead of uint32, the other takes the third text as a plain string although the row lets it
    // be absent.
    const Case cases[] = {
        {"wrong kind", r.try_bind("frontend_log", [](std::string, std::string, std::optional<std::string>,
                                                     std::optional<std::int64_t>) { return Result<void>{}; })},
        {"not optional", r.try_bind("frontend_log", [](std::string, std::string, std::string,
                                                       std::optional<std::uint32_t>) { return Result<void>{}; })},
        {"too few", r.try_bind("summary_cancel", [] { return Result<void>{}; })},
        {"too many", r.try_bind("get_log_dir", [](std::string) { return Result<void>{}; })},
        {"missing injected", r.try_bind("set_mic_mute", [](bool) { return Result<bool>{true}; })},
        {"wrong injected", r.try_bind("print_window", [](AppHandle&) { return Result<void>{}; })},
        {"wrong state", r.try_bind("summary_load", [](std::string, std::string, State<OtherState>) {
             return Result<void>{};
         })},
        {"wrong record", r.try_bind("push_subtitle_translation", [](shared::SubtitleSegmentInput) {
             return Result<void>{};
         })},
        {"unknown name", r.try_bind("no_such_command", [] { return Result<void>{}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.result.has_value());
    }
    // A refused binding leaves nothing behind: the count is still 0, and summary_cancel, refused
    // above for too few parameters, can be bound now.
    EXPECT_EQ(r.bound_count(), 0u);
    EXPECT_TRUE(r.try_bind("summary_cancel", [](const std::string&) { return Result<void>{}; }).has_value());
    // A name takes one body, so even an identical second binding is refused.
    EXPECT_FALSE(r.try_bind("summary_cancel", [](const std::string&) { return Result<void>{}; }).has_value());
}

TEST(Dispatcher, ManagedStateAndWindowInjection) {
    AppHandle app;
    Registry r;
    // Joining the state's name and the id makes one reply prove that both the injected state and
    // the argument arrived.
    ASSERT_TRUE(r.try_bind("summary_load", [](const std::string& id, const std::string&, State<TestAppState> s) {
                     return Result<std::string>{s->name + ":" + id};
                 }).has_value());
    ASSERT_TRUE(r.try_bind("print_window", [](Window& w) { return Result<std::string>{w.label()}; }).has_value());
    Dispatcher d(r, app);

    // Binding worked without the state; its absence shows only when the command is called.
    auto out = call(d, "summary_load", json::parse(R"({"recordingId":"r1","source":"s"})"));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "state `AppState` is not managed (argument `state` of command `summary_load`)");

    EXPECT_TRUE(app.state().manage(std::make_shared<TestAppState>()));
    // One instance per state type: the second is turned down and the first stays, which is why the
    // reply below starts with `db` and not `other`.
    EXPECT_FALSE(app.state().manage(std::make_shared<TestAppState>(TestAppState{"other"})));
    out = call(d, "summary_load", json::parse(R"({"recordingId":"r1","source":"s"})"));
    // Replies are JSON text, so a string result carries its own quotes.
    EXPECT_EQ(out.ok, std::optional<std::string>("\"db:r1\""));

    // This call has no window, so a body that needs one gets an error reply and is not run.
    out = call(d, "print_window", json::object());
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("`print_window`"), std::string::npos);
    out = call(d, "print_window", json::object(), std::make_shared<TestWindow>());
    EXPECT_EQ(out.ok, std::optional<std::string>("\"main\""));
}

TEST(Dispatcher, RecordArgumentsAndFailingBodies) {
    AppHandle app;
    Registry r;
    // Returning one field of the record shows that the JSON object was converted before the body
    // ran.
    ASSERT_TRUE(r.try_bind("push_subtitle_segment", [](shared::SubtitleSegmentInput in) {
                     return Result<std::uint64_t>{in.sequence_id};
                 }).has_value());
    ASSERT_TRUE(r.try_bind("get_log_dir", []() -> Result<std::optional<std::string>> {
                     throw std::runtime_error("boom");
                 }).has_value());
    ASSERT_TRUE(r.try_bind("delete_model", [](const std::string& id) -> Result<void> {
                     return Error{ErrorKind::NotFound, "Model not found: " + id};
                 }).has_value());
    Dispatcher d(r, app);

    auto out = call(d, "push_subtitle_segment", json::parse(R"({"update":{"sequence_id":3,"text":"a"}})"));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("invalid argument `update` of command `push_subtitle_segment`"), std::string::npos);
    // The error names the missing field inside the record as well as the argument. An unknown
    // field such as `x` in the next call is ignored.
    EXPECT_NE(out.error->find("is_partial"), std::string::npos) << *out.error;
    out = call(d, "push_subtitle_segment",
               json::parse(R"({"update":{"sequence_id":3,"text":"a","is_partial":false,"x":1}})"));
    EXPECT_EQ(out.ok, std::optional<std::string>("3"));

    out = call(d, "get_log_dir", json::object());
    // An exception in a body becomes a single error reply with its text, so the caller is not left
    // waiting.
    EXPECT_EQ(out.replies, 1);
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("boom"), std::string::npos);

    // The body's own error string passes unchanged.
    out = call(d, "delete_model", json::parse(R"({"modelId":"m"})"));
    EXPECT_EQ(out.error, std::optional<std::string>("Model not found: m"));
}

}  // namespace
}  // namespace ql::dispatch
