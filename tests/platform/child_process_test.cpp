/*
 * Runs real children, mostly small /bin/sh scripts, through run_child and checks what comes back:
 * exit status and both streams for a child that ran, an error value for one that could not start,
 * did not take its input or was cancelled. The last process test needs a parent it can kill, so it
 * starts this same test program again with the disabled test as its only one. The two meet through
 * an environment variable naming a pid file, which the disabled test's child writes and the outer
 * test polls.
 */
#include "platform/process/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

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
    // 8 MiB is far more than a pipe holds, so the feed must wait for the child, which first writes
    // 1 MiB (1048576, the 1u << 20 below) of errors. Writing all the input before reading any
    // output would leave both sides blocked.
    const std::string input(8 << 20, 'x');
    auto run = run_child(sh("head -c 1048576 /dev/zero >&2; wc -c"), {.input = input});
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_TRUE(run->success());
    EXPECT_EQ(run->err.size(), 1u << 20);
    // stoul stops at the newline that wc prints after the number.
    EXPECT_EQ(std::stoul(run->out), input.size());
}

TEST(ChildProcess, FailuresAreValues) {
    // A program that cannot be started is an error value, not a run with a failing exit status.
    auto missing = run_child({"/nonexistent/ffmpeg", {"-version"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ErrorKind::Process);
    EXPECT_EQ(missing.error().message, "spawn '/nonexistent/ffmpeg': No such file or directory");

    // The child ends without reading: the write fails (no SIGPIPE ends us) and it is reaped.
    const std::string input(8 << 20, 'x');
    auto early = run_child({"/bin/true", {}}, {.input = input});
    // /bin/true itself exits with 0, yet the run counts as failed because its input was not
    // delivered.
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error().kind, ErrorKind::Io);
    EXPECT_EQ(early.error().message, "Broken pipe");
}

TEST(ChildProcess, CancelKillsTheChild) {
    runtime::CancelFlag cancel;
    // The thread captures a copy of the flag, so this relies on copies sharing one state:
    // cancelling the copy must end the run that was given the original.
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    auto run = run_child(sh("sleep 30"), {.cancel = cancel});
    // Joined before the first ASSERT, which returns on failure; destroying a thread that is still
    // joinable would end the whole test program.
    canceller.join();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ErrorKind::Cancelled);

    // Also while the input is still being written to a child that never reads it.
    const std::string input(8 << 20, 'x');
    std::thread again([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    // The flag is still set from the first half and would cancel the second run at its start.
    cancel.reset();
    auto feeding = run_child(sh("sleep 30"), {.input = input, .cancel = cancel});
    again.join();
    ASSERT_FALSE(feeding.has_value());
    EXPECT_EQ(feeding.error().kind, ErrorKind::Cancelled);
}

// Run in a process of its own by the test below: starts a child that writes its pid and waits.
TEST(ChildProcess, DISABLED_ParentThatIsKilled) {
    // The script writes the pid to a .tmp file and renames it, so the polling test never reads
    // half a number. The exec keeps the shell's pid, so the number in the file is that of the
    // sleep itself.
    const char* pid_file = std::getenv("QL_CHILD_PID_FILE");
    ASSERT_NE(pid_file, nullptr);
    (void)run_child(sh(std::string("echo $$ > '") + pid_file + ".tmp'; mv '" + pid_file + ".tmp' '" + pid_file +
                       "'; exec sleep 600"));
}

// A kill -9 of the program ends the children it runs (an ffmpeg join would otherwise write on).
TEST(ChildProcess, AChildEndsWithTheProgram) {
    test::TempDir dir("ql-child-parent");
    const std::string pid_file = (dir / "pid").string();
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // The forked copy replaces itself with a fresh run of this program. If the exec fails, _exit
    // leaves without running the rest of the test a second time in the copy.
    if (parent == 0) {
        ::setenv("QL_CHILD_PID_FILE", pid_file.c_str(), 1);
        ::execl("/proc/self/exe", "child_process_parent", "--gtest_also_run_disabled_tests",
                "--gtest_filter=ChildProcess.DISABLED_ParentThatIsKilled", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Reads the first three fields of /proc/<pid>/stat: pid, name in parentheses, state. A missing
    // file fails the read and counts as ended, and so does a zombie (Z), which has ended but was
    // not yet reaped by whoever inherited it.
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, name, state;
        return stat >> pid_text >> name >> state && state != "Z";
    };
    pid_t child = 0;
    // One deadline covers both waits, for the start and for the end. The child sleeps 600 s, so it
    // cannot end by itself within these 60 s and pass the test by accident.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child == 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(pid_file);
        if (!(in >> child)) {
            child = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_NE(child, 0) << "the helper never started its child";
    ASSERT_TRUE(alive(child));
    ::kill(parent, SIGKILL);
    int status = 0;
    ::waitpid(parent, &status, 0);
    while (alive(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(child)) << "the child outlived its parent";
    // After a failure, do not leave the sleep running on the machine.
    if (alive(child)) ::kill(child, SIGKILL);
}

TEST(ChildProcess, QuotedCommandForLogs) {
    EXPECT_EQ(quoted_command({"/usr/bin/ffmpeg", {"-i", "a \"b\".mp4"}}), R"("/usr/bin/ffmpeg" "-i" "a \"b\".mp4")");
}

}  // namespace
}  // namespace ql::platform::process
