#include "platform/process/child_process.h"

#include <thread>

#include <gtest/gtest.h>

namespace ql::platform::process {
namespace {

ChildCommand sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

TEST(ChildProcess, ExitStatusAndBothStreams) {
    struct Case {
        const char* script;
        bool success;
        const char* status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"echo out; echo err >&2", true, "exit code: 0", "out\n", "err\n"},
        {"printf partial; exit 3", false, "exit code: 3", "partial", ""},
        {"kill -9 $$", false, "signal: 9", "", ""},
        {"read line; echo \"[$line]\"", true, "exit code: 0", "[]\n", ""},  // empty stdin without input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto run = run_child(sh(c.script));
        ASSERT_TRUE(run.has_value()) << run.error().message;
        EXPECT_EQ(run->success(), c.success);
        EXPECT_EQ(run->status_text(), c.status);
        EXPECT_EQ(run->out, c.out);
        EXPECT_EQ(run->err, c.err);
    }
}

// A child that fills its error pipe before it reads its input must not deadlock the feed.
TEST(ChildProcess, ChattyChildDoesNotStallTheInput) {
    const std::string input(8 << 20, 'x');
    auto run = run_child(sh("head -c 1048576 /dev/zero >&2; wc -c"), {.input = input});
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_TRUE(run->success());
    EXPECT_EQ(run->err.size(), 1u << 20);
    EXPECT_EQ(std::stoul(run->out), input.size());
}

TEST(ChildProcess, FailuresAreValues) {
    auto missing = run_child({"/nonexistent/ffmpeg", {"-version"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Process);
    EXPECT_EQ(missing.error().message, "spawn '/nonexistent/ffmpeg': No such file or directory");

    // The child ends without reading: the write fails (no SIGPIPE ends us) and it is reaped.
    const std::string input(8 << 20, 'x');
    auto early = run_child({"/bin/true", {}}, {.input = input});
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, ErrorKind::Io);
    EXPECT_EQ(early.error().message, "Broken pipe");
}

TEST(ChildProcess, CancelKillsTheChild) {
    runtime::CancelFlag cancel;
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    auto run = run_child(sh("sleep 30"), {.cancel = cancel});
    canceller.join();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ErrorKind::Cancelled);

    // Also while the input is still being written to a child that never reads it.
    const std::string input(8 << 20, 'x');
    std::thread again([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    cancel.reset();
    auto feeding = run_child(sh("sleep 30"), {.input = input, .cancel = cancel});
    again.join();
    ASSERT_FALSE(feeding.has_value());
    EXPECT_EQ(feeding.error().kind, ErrorKind::Cancelled);
}

TEST(ChildProcess, QuotedCommandForLogs) {
    EXPECT_EQ(quoted_command({"/usr/bin/ffmpeg", {"-i", "a \"b\".mp4"}}), R"("/usr/bin/ffmpeg" "-i" "a \"b\".mp4")");
}

}  // namespace
}  // namespace ql::platform::process
