// The helper-process protocol and state against the scripted helper, started through the
// real process layer.

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"
#include "llama_sidecar/helper_process.h"
#include "platform/process/piped_child.h"
#include "shared/text_utils.h"
#include "sidecar_fixture.h"
#include "support/child_process.h"

namespace ql::llama_sidecar {
namespace {

using namespace std::chrono_literals;
using test::SidecarTest;

// Script steps start with a verb: "out" makes the scripted helper print the rest as one protocol
// line. These two form a complete load of a model named A.
const std::string START_A = R"(out {"type":"model-loading","model_path":"/m/A.gguf","phase":"start"})";
const std::string DONE_A = R"(out {"type":"model-loading","model_path":"/m/A.gguf","phase":"done","elapsed_ms":12})";

// The line is compared byte for byte: keys in alphabetical order, one closing newline, and floats
// widened to double, so 0.3f is written as 0.30000001192092896. The unset penalties are left out.
TEST(LlamaRequestLine, SortedKeysWidenedFloatsAndOptionalMembers) {
    auto r = test::sample_request();
    EXPECT_EQ(llama_request_line(r),
              R"({"context_size":512,"max_tokens":64,"model_path":"/models/m.gguf","prompt":"总结\n\"q\"",)"
              R"("stop_tokens":["<|im_end|>"],"stream":true,"temperature":0.30000001192092896,"top_k":40,)"
              R"("top_p":0.8999999761581421,"type":"generate"})"
              "\n");
    r.stream = false;
    r.repeat_penalty = 1.1f;
    // NaN and infinity have no JSON form and are written as null. That differs from an unset
    // penalty, whose key is absent, and from a false stream flag, whose key is dropped too.
    r.frequency_penalty = std::numeric_limits<float>::quiet_NaN();
    r.temperature = std::numeric_limits<float>::infinity();
    EXPECT_EQ(llama_request_line(r),
              R"({"context_size":512,"frequency_penalty":null,"max_tokens":64,"model_path":"/models/m.gguf",)"
              R"("prompt":"总结\n\"q\"","repeat_penalty":1.100000023841858,"stop_tokens":["<|im_end|>"],)"
              R"("temperature":null,"top_k":40,"top_p":0.8999999761581421,"type":"generate"})"
              "\n");
}

TEST(LlamaModelName, LastExtensionDropped) {
    EXPECT_EQ(llama_model_name("/m/qwen2.5-3b-instruct-q4_k_m.gguf"), "qwen2.5-3b-instruct-q4_k_m");
    EXPECT_EQ(llama_model_name("/m/a.b.c.gguf"), "a.b.c");
    EXPECT_EQ(llama_model_name("plain"), "plain");
    // A path ending in a slash has no file name to take, so the whole path comes back.
    EXPECT_EQ(llama_model_name("/m/dir/"), "/m/dir/");
}

TEST(StderrTail, KeepsTheLastBytesCutAtACharacterBoundary) {
    std::string tail;
    const std::string line(1500, 'x');
    // Each append adds a newline, so three lines make 4503 bytes and the oldest 503 are dropped.
    for (int i = 0; i < 3; ++i) append_to_tail(tail, line);
    EXPECT_EQ(tail.size(), 4000u);
    // Lines of seven bytes: the cut point falls inside a character and moves to the next one.
    std::string wide;
    // The last 4000 bytes are 571 whole lines and three bytes more. Those three begin inside the
    // second character of a line, so the cut moves on by two bytes to the newline and leaves 3998.
    for (int i = 0; i < 2000; ++i) append_to_tail(wide, "错错");
    EXPECT_LE(wide.size(), 4000u);
    EXPECT_GE(wide.size(), 3998u);
    EXPECT_EQ(shared::utf8_lossy(wide), wide);
}

TEST_F(SidecarTest, TheRequestLineReachesTheHelperByteForByte) {
    // "read" takes one request line and records it. The final "hang" keeps the process alive, so
    // its exit cannot interfere with the answer.
    script({"read", R"(out {"type":"response","text":"ok"})", "hang"});
    auto r = llama_generate(script_helper(), test::sample_request());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "ok");
    ASSERT_EQ(requests().size(), 1u);
    // The recorded request lacks its line end, which is added back before the comparison.
    EXPECT_EQ(requests()[0] + "\n", llama_request_line(test::sample_request()));
}

TEST_F(SidecarTest, OneProcessServesRequestsAndTracksTheResidentModel) {
    // The script holds two exchanges, and the second "read" is reached only if the same process
    // gets the second request. That request names a helper path that does not exist, which shows
    // that the path is not used while a helper is running.
    script({"read", START_A, DONE_A, R"(out {"type":"response","text":"one"})", "read",
            R"(out {"type":"model-loading","model_path":"/m/a.b.c.gguf","phase":"start"})",
            R"(out {"type":"model-loading","model_path":"/m/a.b.c.gguf","phase":"done","elapsed_ms":7,"message":"m"})",
            R"(out {"type":"token","text":"x"})", R"(out {"type":"token","text":"y"})",
            R"(out {"type":"response","text":"two"})", "hang"});
    std::vector<std::string> tokens;
    auto first = llama_generate(script_helper(), test::sample_request("/m/A.gguf"));
    // Started anew, the script would answer "one" again.
    auto second = llama_generate("/does/not/matter", test::sample_request("/m/a.b.c.gguf"),
                                 [&](const std::string& t) { tokens.push_back(t); });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, "one");
    EXPECT_EQ(*second, "two");
    EXPECT_EQ(tokens, (std::vector<std::string>{"x", "y"}));
    // Stopping before the events are compared adds the final "manual" unload to the list.
    stop_llama_helper();
    // The script sends no unload messages; those events are made on this side. A "start" for a.b.c
    // while A is resident first reports A unloaded with reason "swap", then passes on the new
    // start.
    EXPECT_EQ(model_events(), (std::vector<std::string>{
                                  R"({"model":"A","phase":"start"})",
                                  R"({"elapsed_ms":12,"model":"A","phase":"done"})",
                                  R"({"message":"swap","model":"A","phase":"unloaded"})",
                                  R"({"model":"a.b.c","phase":"start"})",
                                  R"({"elapsed_ms":7,"message":"m","model":"a.b.c","phase":"done"})",
                                  R"({"message":"manual","model":"a.b.c","phase":"unloaded"})",
                              }));
}

// Each row is one request answered by the listed lines. The request ends at the first line that is
// neither a load notice nor a token, with an answer or with an error.
TEST_F(SidecarTest, RepliesEndTheRequestAsTheProtocolSays) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::optional<std::string> ok;   // the answer, or
        std::string error_prefix;        // the start of the error text
        bool failed_load_event = false;  // a pending load reported as "error"
    };
    // An "error" reply and a "response" carrying an error text get different prefixes. An empty
    // error text counts as no error, and a response without text gives an empty answer. If a load
    // had started but not finished, either failure also reports that load as "error".
    const Case cases[] = {
        {"unknown type", {R"(out {"type":"done"})"}, {}, R"(本地推理引擎返回了未知消息: Some("done"))"},
        {"no type", {R"(out {"text":"x"})"}, {}, "本地推理引擎返回了未知消息: None"},
        {"type not a string", {R"(out {"type":5})"}, {}, "本地推理引擎返回了未知消息: None"},
        {"empty line", {"out"}, {}, "本地推理引擎返回了无效数据: "},
        {"not UTF-8", {"outhex 7b22ff227d"}, {}, "读取本地推理引擎输出失败: stream did not contain valid UTF-8"},
        {"error without message", {R"(out {"type":"error"})"}, {}, "本地推理引擎错误: 未知错误"},
        {"error during a load", {START_A, R"(out {"type":"error","message":"bad file"})"}, {}, "本地推理引擎错误: bad file",
         true},
        {"response with an error", {START_A, R"(out {"type":"response","error":"boom"})"}, {}, "本地推理生成失败: boom",
         true},
        {"response with an empty error", {R"(out {"type":"response","error":"","text":"t"})"}, "t", ""},
        {"bare response", {R"(out {"type":"response"})"}, "", ""},
        {"spaces around the object", {R"(out   {"type":"response","text":"s"}  )"}, "s", ""},
        {"tokens without a callback", {R"(out {"type":"token","text":"a"})", R"(out {"type":"response","text":"r"})"},
         "r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one event recorder, so events of the previous row would otherwise be judged
        // again.
        events->clear();
        std::vector<std::string> lines{"read"};
        lines.insert(lines.end(), c.replies.begin(), c.replies.end());
        lines.push_back("hang");
        script(lines);
        auto r = llama_generate(script_helper(), test::sample_request());
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, *c.ok);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message.rfind(c.error_prefix, 0), 0u) << r.error().message;
            // An expected text ending in a space is followed by detail that is not pinned down, so
            // just its start is compared. The others must match in full.
            if (c.error_prefix.back() != ' ') {
                EXPECT_EQ(r.error().message, c.error_prefix);
            }
        }
        // The events are read before the helper is stopped, so the last one belongs to the reply
        // and not to the stop.
        const auto loads = model_events();
        if (c.failed_load_event) EXPECT_EQ(loads.back(), R"({"model":"A","phase":"error"})");
        else EXPECT_TRUE(loads.empty() || loads.back().find("\"error\"") == std::string::npos);
        // After a successful row the helper is still hanging on its old script. It must end here,
        // or the next row's request would go to it and never be answered.
        stop_llama_helper();
    }
}

// A failed reply costs the whole process, even if it is still alive. The first helper hangs after
// its error, so "fresh" can only come from a new one that read the second script.
TEST_F(SidecarTest, AFailedRequestDropsTheProcessAndTheResidentModel) {
    script({"read", START_A, DONE_A, R"(out {"type":"response","error":"x"})", "hang"});
    ASSERT_FALSE(llama_generate(script_helper(), test::sample_request("/m/A.gguf")));
    // A fresh process: the resident model is gone, so its "start" brings no swap.
    script({"read", R"(out {"type":"model-loading","model_path":"/m/B.gguf","phase":"start"})",
            R"(out {"type":"response","text":"fresh"})", "hang"});
    auto r = llama_generate(script_helper(), test::sample_request("/m/B.gguf"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "fresh");
    for (const auto& e : model_events()) EXPECT_EQ(e.find("swap"), std::string::npos) << e;
}

TEST_F(SidecarTest, StderrWithInvalidUtf8IsKeptAndTheHelperLivesOn) {
    // "error caf\xe9": a reader that stopped at the bad byte would close the pipe, and the
    // helper's next stderr line would kill it with SIGPIPE.
    script({"read", "errhex 6572726f7220636166e9", "err after", R"(out {"type":"response","text":"one"})",
            "read", "err second request", R"(out {"type":"response","text":"two"})", "hang"});
    // Capturing begins before the helper starts, so its first stderr lines are not missed.
    log::Capture logs;
    auto first = llama_generate(script_helper(), test::sample_request());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, "one");
    // Started anew, the script would answer "one" again.
    auto second = llama_generate(script_helper(), test::sample_request());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, "two");
    // The bad byte is logged as U+FFFD, and the rest of the line is kept.
    EXPECT_TRUE(logs.contains("🦙 helper: error caf\uFFFD"));
    stop_llama_helper();
}

TEST_F(SidecarTest, DeathMidRequestReportsTheExitAndTheStderrTail) {
    script({"read", "exit 3"});
    auto r = llama_generate(script_helper(), test::sample_request());
    ASSERT_FALSE(r);
    // With nothing on stderr the message ends after the exit status, given in decimal and in
    // hexadecimal.
    EXPECT_EQ(r.error().message, "本地推理引擎意外退出（exit=3 (0x00000003)）。");

    // Four characters of three bytes, 30 times, make 360 bytes. A hundred such lines with their
    // newlines are 36100 bytes, far beyond the 4000 kept, so the starting line is pushed out of
    // the tail.
    std::string chatter;
    for (int i = 0; i < 30; ++i) chatter += "错误信息";
    std::vector<std::string> lines{"read", "err llama-helper starting"};
    for (int i = 0; i < 100; ++i) lines.push_back("err " + chatter);
    lines.push_back("err last words");
    lines.push_back("exit 1");
    script(lines);
    log::Capture logs;
    r = llama_generate(script_helper(), test::sample_request());
    ASSERT_FALSE(r);
    const std::string prefix = "本地推理引擎意外退出（exit=1 (0x00000001)）。";
    ASSERT_EQ(r.error().message.rfind(prefix, 0), 0u) << r.error().message;
    const std::string tail = r.error().message.substr(prefix.size());
    EXPECT_LE(tail.size(), 4000u);
    // Moving the cut to a character boundary costs at most two bytes, so a full tail stays well
    // above this bound.
    EXPECT_GT(tail.size(), 3900u);
    EXPECT_TRUE(tail.ends_with("\nlast words\n"));
    EXPECT_EQ(tail.find("llama-helper starting"), std::string::npos);
    EXPECT_EQ(shared::utf8_lossy(tail), tail) << "cut at a character boundary";
    // Lines are logged one by one as well, so a line dropped from the tail can still be found in
    // the log. There the tail itself has its lines joined with " | ".
    EXPECT_TRUE(logs.contains("🦙 helper: llama-helper starting"));
    EXPECT_TRUE(logs.contains("stderr_tail=") && logs.contains(" | last words"));
}

TEST_F(SidecarTest, StopDuringARequestEndsItThenReportsTheModelUnloaded) {
    script({"read", START_A, DONE_A, R"(out {"type":"token","text":"t"})", "hang"});
    // The first token proves that the load is done and the request is still open, which is the
    // state the stop has to meet.
    std::promise<void> got_token;
    auto job = std::async(std::launch::async, [&] {
        bool once = true;
        return llama_generate(script_helper(), test::sample_request("/m/A.gguf"), [&](const std::string&) {
            // A promise may be set only once, and a second set_value() would throw, so later
            // tokens are ignored.
            if (std::exchange(once, false)) got_token.set_value();
        });
    });
    ASSERT_EQ(got_token.get_future().wait_for(10s), std::future_status::ready);
    stop_llama_helper();
    // Both the stop and the request have finished after this, so no further event from either can
    // follow the one checked below.
    auto r = job.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "本地推理引擎意外退出（exit=signal 9 (SIGKILL)）。");
    EXPECT_EQ(model_events().back(), R"({"message":"manual","model":"A","phase":"unloaded"})");
}

TEST_F(SidecarTest, AnIdleExitIsNoticedAndTheModelReportedUnloaded) {
    // The helper answers and then exits without being asked. No request is open at that point, so
    // the exit has to be noticed by the periodic watch.
    script({"read", START_A, DONE_A, R"(out {"type":"response","text":"ok"})", "exit 0"});
    log::Capture logs;
    ASSERT_TRUE(llama_generate(script_helper(), test::sample_request("/m/A.gguf")));
    // The third event is the unload, after "start" and "done". Three watch intervals leave room
    // for an exit just after a check.
    ASSERT_TRUE(events->wait_for("model-loading", EXIT_WATCH_INTERVAL * 3, 3).has_value());
    EXPECT_EQ(model_events().back(), R"({"message":"idle","model":"A","phase":"unloaded"})");
    EXPECT_TRUE(logs.contains("llama-helper 已退出 status=exit=0 (0x00000000)，模型 A 随进程卸载"));
}

TEST_F(SidecarTest, ShutdownDuringARequestReturnsAtOnce) {
    script({"pid", "read", "hang"});
    auto job = std::async(std::launch::async, [&] { return llama_generate(script_helper(), test::sample_request()); });
    // This waits up to ten seconds until the helper has recorded the request, so the shutdown
    // surely meets a busy helper.
    for (int i = 0; i < 1000 && requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(requests().size(), 1u);
    // Shutdown runs on its own thread so that a blocked call shows up as a timeout of the wait.
    auto shutdown = std::async(std::launch::async, [] { shutdown_llama_helper(); });
    EXPECT_EQ(shutdown.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(test::process_gone_within(test::wait_for_pid(pid_file()), 0ms)) << "a busy helper is left alone";
    // The script never answers, so the request ends only when its helper is stopped; without this,
    // job.get() would block forever.
    stop_llama_helper();
    EXPECT_FALSE(job.get());
}

TEST_F(SidecarTest, ShutdownOfAnIdleHelperSendsTheShutdownLineAndEndsIt) {
    // The second "read" takes the shutdown line, and "hang" then keeps the helper from leaving by
    // itself. The process must be gone all the same.
    script({"pid", "read", R"(out {"type":"response","text":"ok"})", "read", "hang"});
    ASSERT_TRUE(llama_generate(script_helper(), test::sample_request()));
    const int pid = test::wait_for_pid(pid_file());
    shutdown_llama_helper();
    EXPECT_TRUE(test::process_gone_within(pid, 5s));
    // No model was loaded, so there is nothing to report as unloaded.
    EXPECT_TRUE(model_events().empty());
}

TEST_F(SidecarTest, AHelperThatCannotStartIsReportedAtOnce) {
    const auto not_executable = dir / "plain.txt";
    std::ofstream(not_executable) << "x";
    struct Case {
        std::filesystem::path path;
        const char* reason;
    };
    // One path does not exist; the other is a plain file without execute permission. In both cases
    // the system's reason and the path must reach the caller.
    const Case cases[] = {{dir / "missing-helper", "No such file or directory"}, {not_executable, "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = llama_generate(c.path, test::sample_request());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("启动本地推理引擎失败 ({}): {}", c.path.string(), c.reason));
    }
}

// Run only as the child of the next test: starts a helper and waits until killed.
TEST(SidecarProbe, StartsAHelperAndBlocks) {
    // A normal run of the whole binary skips this test, since it would otherwise block on a helper
    // that does not answer.
    if (!std::getenv("QL_SIDECAR_PROBE")) GTEST_SKIP() << "runs only as a probe";
    (void)llama_generate(test::build_binary("ql_llama_script_helper"), test::sample_request());
}

TEST_F(SidecarTest, TheHelperDiesWithItsParentEvenOnSigkill) {
    script({"pid", "read", "hang"});
    ::setenv("QL_SIDECAR_PROBE", "1", 1);
    // The probe is this same test binary, limited to one test. The variable is set just around the
    // spawn, so the child inherits it and later code in this process does not see it.
    auto probe = platform::process::spawn_piped_child(
        {.program = "/proc/self/exe", .args = {"--gtest_filter=SidecarProbe.StartsAHelperAndBlocks"}});
    ::unsetenv("QL_SIDECAR_PROBE");
    ASSERT_TRUE(probe) << probe.error().message;
    // The helper's pid has to be known before its parent is killed, and waiting for it also proves
    // that the helper was running.
    const int helper_pid = test::wait_for_pid(pid_file());
    ASSERT_GT(helper_pid, 0);
    // The probe gets no chance to call stop or shutdown, so the helper's end cannot depend on code
    // run by its parent.
    probe->process->kill();
    // Counted from the moment the parent is gone.
    ASSERT_TRUE(probe->process->wait_for(60s).value_or(std::nullopt).has_value());
    EXPECT_TRUE(test::process_gone_within(helper_pid, 1s));
}

}  // namespace
}  // namespace ql::llama_sidecar
