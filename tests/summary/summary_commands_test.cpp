// The summary commands through the dispatcher, with a real database, real files and a
// streaming chat service on the loopback.

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "database/repositories/recording.h"
#include "database/repositories/setting.h"
#include "history/history_fixture.h"
#include "shared/credential_mask.h"
#include "summary/chat_client.h"
#include "summary/remote_summary.h"
#include "summary/summary_api_config.h"
#include "support/event_capture.h"
#include "support/sse_test_server.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::summary {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A std::string copy, so that it can be joined with + and put into JSON below.
const std::string MASK(shared::CREDENTIAL_MASK);

// Tests the predicate before the clock, so it runs at least once and a condition that already
// holds returns without sleeping.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without an exception.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs the commands against a loopback service that plays scripted answers, and records the events
// they emit. The summary config, the remote switch and the remote endpoint belong to the process
// and not to this object, so the set-up and tear-down put them back.
class SummaryCommands : public test::HistoryTest {
protected:
    test::TempHome home;
    test::SseTestServer service;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();

    void SetUp() override {
        test::HistoryTest::SetUp();
        // Drops the config that an earlier test may have left in memory; the test database starts
        // separately from it.
        set_summary_api_config(std::nullopt);
        app.events().add_sink("summary-test", events);
    }
    void TearDown() override {
        app.events().remove_sink("summary-test");
        shared::remote_enabled_flag() = false;
        shared::set_remote_endpoint("");
        test::HistoryTest::TearDown();
    }

    // The endpoint is the loopback service whatever the protocol, so no request built with this
    // config leaves the machine.
    json config(const std::string& protocol, const std::string& key, const std::string& model = "m") {
        return {{"protocol", protocol}, {"endpoint", service.url()}, {"apiKey", key}, {"model", model}};
    }
    // A database error fails the test here and is then handed on as nullopt, so it is not mistaken
    // for a row that is merely absent.
    std::optional<std::string> row(std::string_view key) {
        auto r = database::SettingRepository::get(pool(), key);
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::nullopt;
    }
    // The summary-stream payloads of one request, once its run has ended.
    std::vector<nlohmann::ordered_json> run_events(const std::string& id) {
        // Waits first for the end event and then for the run to leave the registry, because the
        // two need not happen at the same moment. The ordered JSON type keeps the fields as they
        // were sent, so tests can compare the dumped text letter by letter.
        EXPECT_TRUE(wait_until([&] {
            for (const auto& e : events->events_named("summary-stream")) {
                auto j = e.json();
                if (j["requestId"] == id && (j["kind"] == "done" || j["kind"] == "error")) return true;
            }
            return false;
        }));
        EXPECT_TRUE(wait_until([&] { return !RUNNING_SUMMARIES.contains(id); }));
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : events->events_named("summary-stream")) {
            auto j = nlohmann::ordered_json::parse(e.payload);
            if (j["requestId"] == id) out.push_back(j);
        }
        return out;
    }
    // Only records the path and creates no folder, which lets tests pass a blank path or one that
    // is gone.
    std::string recording_in(const fs::path& folder) {
        auto id = database::RecordingRepository::create(pool(), {.title = "t", .folder_path = folder.string()});
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }
};

TEST_F(SummaryCommands, ConfigKeepsTheKeySealedAndMasked) {
    EXPECT_EQ(ok("summary_get_config"), "null");
    EXPECT_FALSE(current_summary_api_config());

    const std::string secret = "sk-summary-secret-7781";
    EXPECT_EQ(ok("summary_save_config", {{"config", config("openai", secret)}}), "null");
    EXPECT_EQ(ok("summary_get_config"),
              R"({"protocol":"openai","endpoint":")" + service.url() + R"(","apiKey":")" + MASK + R"(","model":"m"})");
    // The settings hold two rows: the config without any key field, and the key by itself. Reading
    // the key row through the repository gives the clear value, although the files searched at the
    // end of this test do not contain it.
    EXPECT_EQ(row("summary.api_config"), R"({"protocol":"openai","endpoint":")" + service.url() + R"(","model":"m"})");
    EXPECT_EQ(row("summary.api_key"), secret);
    ASSERT_TRUE(current_summary_api_config());
    // The copy in memory holds the real key, unlike the answer of summary_get_config, which
    // carries the mask.
    EXPECT_EQ(current_summary_api_config()->apiKey, secret);

    // A save with the mask keeps the key; a generate with the mask sends it.
    EXPECT_EQ(ok("summary_save_config", {{"config", config("openai", MASK, "m2")}}), "null");
    EXPECT_EQ(row("summary.api_key"), secret);
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("x")}});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "k1"}, {"config", config("openai", MASK)}, {"prompt", "p"}}), "null");
    run_events("k1");
    ASSERT_EQ(service.requests().size(), 1u);
    // The request held only the mask, so the key in this header can only come from the saved
    // config.
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer " + secret);

    // Nowhere in clear in the database files.
    state->db.cleanup();
    // Searches each entry of the data folder and not just the main database file, so that files
    // the database keeps beside it are covered too.
    for (const auto& entry : fs::directory_iterator(fx.data_dir)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(read_all(entry.path()).find(secret), std::string::npos);
    }
}

TEST_F(SummaryCommands, OlderRowsAndBrokenRows) {
    // Writes a row in the older form, with the key inside the config. Reading it must mask that
    // key like a sealed one and still make it usable in memory.
    ASSERT_TRUE(database::SettingRepository::set(
                    pool(), "summary.api_config",
                    R"({"protocol":"anthropic","endpoint":"https://a","apiKey":"old-key","model":"c"})")
                    .has_value());
    EXPECT_EQ(ok("summary_get_config"), R"({"protocol":"anthropic","endpoint":"https://a","apiKey":")" + MASK +
                                             R"(","model":"c"})");
    EXPECT_EQ(current_summary_api_config()->apiKey, "old-key");
    // The next save moves the key out of the row.
    EXPECT_EQ(ok("summary_save_config", {{"config", json::array({"anthropic", "https://a", MASK, "c"})}}), "null");
    // The save above passed the config as an array, taken by position as protocol, endpoint, key
    // and model. Its mask stood for the key in the old row, which now has a row of its own.
    EXPECT_EQ(row("summary.api_key"), "old-key");
    EXPECT_EQ(row("summary.api_config"), R"({"protocol":"anthropic","endpoint":"https://a","model":"c"})");

    // No key at all reads back as "".
    EXPECT_EQ(ok("summary_save_config", {{"config", config("openai", "")}}), "null");
    // An empty key is not masked, so the page can tell "no key" from "key stored".
    EXPECT_EQ(json::parse(ok("summary_get_config"))["apiKey"], "");

    // Three ways to be broken: fields missing, the wrong JSON type, and a valid object followed by
    // other text. Each must give an error and leave both the stored row and the config in memory
    // as they were.
    for (const char* stored : {"{}", R"("text")", R"({"protocol":"openai","endpoint":"e","model":"m"} x)"}) {
        SCOPED_TRACE(stored);
        const auto before = current_summary_api_config();
        ASSERT_TRUE(database::SettingRepository::set(pool(), "summary.api_config", stored).has_value());
        const auto e = err("summary_get_config");
        EXPECT_EQ(e.rfind("Invalid summary config in settings: ", 0), 0u) << e;
        EXPECT_EQ(current_summary_api_config()->endpoint, before->endpoint);
        EXPECT_EQ(row("summary.api_config"), stored);
    }
    ASSERT_TRUE(database::SettingRepository::set(pool(), "summary.api_config", R"("text")").has_value());
    EXPECT_NE(err("summary_get_config").find("struct SummaryApiConfig"), std::string::npos);

    // A config without a key is refused before anything is written.
    json no_model = config("openai", "k");
    // The key left out is the JSON field "model". An empty apiKey is a different matter and was
    // accepted above.
    no_model.erase("model");
    EXPECT_FALSE(err("summary_save_config", {{"config", no_model}}).empty());
}

TEST_F(SummaryCommands, RunsEndWithExactlyOneDoneOrError) {
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("a"), test::chat_delta_event("b"), "data: [DONE]\n\n"}});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "r1"}, {"config", config("openai", "")}, {"prompt", "p"}}), "null");
    auto ev = run_events("r1");
    ASSERT_EQ(ev.size(), 3u);
    // Compares the whole payload as text, so the order of the fields is part of what is checked.
    EXPECT_EQ(ev[0].dump(), R"({"requestId":"r1","kind":"token","text":"a","truncated":false})");
    EXPECT_EQ(ev[1]["text"], "b");
    EXPECT_EQ(ev[2].dump(), R"({"requestId":"r1","kind":"done","text":"ab","truncated":false})");

    // The path depends on the protocol: anthropic posts to /v1/messages, openai to
    // /chat/completions. The refused request gives no error from the command itself; it arrives as
    // the run's single event.
    service.script("/v1/messages", {.status = 401, .content_type = "text/plain", .chunks = {"denied"}});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "r2"}, {"config", config("anthropic", "k")}, {"prompt", "p"},
                                      {"maxTokens", 10u}, {"temperature", 0.5}}),
              "null");
    ev = run_events("r2");
    ASSERT_EQ(ev.size(), 1u);
    // The HTTP text is also split into status and message, so the page can build the sentence in
    // its own language.
    EXPECT_EQ(ev[0].dump(), R"({"requestId":"r2","kind":"error","text":"HTTP 401: denied","truncated":false,)"
                            R"("textKey":{"key":"natChatHttp","text":"HTTP 401: denied","params":{"status":"401","message":"denied"}}})");
}

TEST_F(SummaryCommands, CancelEndsWithDoneAndTheTextSoFar) {
    // After the one delta the service holds the connection open for 60 seconds, longer than
    // run_events waits, so only the cancel can end this run in time.
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("part")}, .hold_after = 60s});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "c1"}, {"config", config("openai", "")}, {"prompt", "p"}}), "null");
    // Without a first token the cancel could come too early and "done" would have no text to
    // carry.
    ASSERT_TRUE(events->wait_for("summary-stream", 10s));
    log::Capture logs;
    EXPECT_EQ(ok("summary_cancel", {{"requestId", "c1"}}), "null");
    auto ev = run_events("c1");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].dump(), R"({"requestId":"c1","kind":"done","text":"part","truncated":false})");
    EXPECT_TRUE(logs.contains("⏹️ 总结已取消 request_id=c1 已生成正文 4 字"));

    logs.clear();
    // Cancelling a run that has ended, or an id that was never used, answers null and logs
    // nothing, so a late click does no harm.
    EXPECT_EQ(ok("summary_cancel", {{"requestId", "c1"}}), "null");
    EXPECT_EQ(ok("summary_cancel", {{"requestId", "never"}}), "null");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(SummaryCommands, AnEndlessAnswerIsStoppedByCancelOrEndedAtTheCap) {
    // Cancelled while the service keeps sending: "done" with what came, and the connection goes.
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("x")}, .pause = 5ms, .endless = true});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "e1"}, {"config", config("openai", "")}, {"prompt", "p"}}), "null");
    // Five events are seen before the cancel, and the closing "done" makes at least six.
    ASSERT_TRUE(wait_until([&] { return events->events_named("summary-stream").size() >= 5; }));
    EXPECT_EQ(ok("summary_cancel", {{"requestId", "e1"}}), "null");
    auto ev = run_events("e1");
    ASSERT_GE(ev.size(), 6u);
    EXPECT_EQ(ev.back()["kind"], "done");
    // Each token is a single x, so among n events there are n - 1 tokens and the final text has n
    // - 1 letters. This shows that no streamed piece is lost or added at the cancel.
    EXPECT_EQ(ev.back()["text"].get<std::string>(), std::string(ev.size() - 1, 'x'));
    EXPECT_TRUE(service.wait_abandoned(1, 20s));

    // Left alone, it ends at the cap with one error and no "done".
    const std::string piece(64 * 1024, 'y');
    service.script("/chat/completions", {.chunks = {test::chat_delta_event(piece)}, .endless = true});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "e2"}, {"config", config("openai", "")}, {"prompt", "p"}}), "null");
    ev = run_events("e2");
    // The cap of 4 MiB holds 64 pieces of 64 KiB. These arrive as 64 tokens, and the next piece
    // crosses the cap and gives the error, which makes 65 events.
    ASSERT_EQ(ev.size(), MAX_CHAT_ANSWER / piece.size() + 1);
    // The cause inside params is itself a key with its own text and params, so both parts of the
    // sentence can be translated.
    EXPECT_EQ(ev.back().dump(), R"({"requestId":"e2","kind":"error","text":"Stream interrupted: the answer is longer than 4 MiB","truncated":false,)"
                                R"("textKey":{"key":"natChatStreamInterrupted","text":"Stream interrupted: the answer is longer than 4 MiB",)"
                                R"("params":{"error":{"key":"natChatAnswerTooLong","text":"the answer is longer than 4 MiB","params":{"size":"4 MiB"}}}}})");
    // The count runs on from the first half of the test, so 2 means that this connection was
    // dropped as well.
    EXPECT_TRUE(service.wait_abandoned(2, 20s));
}

TEST_F(SummaryCommands, RefusedRunsEmitNothing) {
    const std::string off = "远程服务已关闭，请在用户中心 → 远程服务中开启后再使用云端总结。";
    // A gateway config carries no endpoint or key of its own; the run depends on the shared
    // endpoint and switch set below.
    json gateway = {{"protocol", "gateway"}, {"endpoint", ""}, {"apiKey", ""}, {"model", "g"}};
    shared::set_remote_endpoint("http://127.0.0.1:9");
    // The switch is off while an endpoint is set, and further down it is on with no endpoint.
    // Either one alone is enough to refuse, with the same message.
    shared::remote_enabled_flag() = false;
    EXPECT_EQ(err("summary_generate", {{"requestId", "g1"}, {"config", gateway}, {"prompt", "p"}}), off);
    shared::remote_enabled_flag() = true;
    shared::set_remote_endpoint("");
    EXPECT_EQ(err("summary_generate", {{"requestId", "g2"}, {"config", gateway}, {"prompt", "p"}}), off);
    // Protocol names match by exact letter case, so "OpenAI" is unknown although "openai" is
    // accepted.
    EXPECT_EQ(err("summary_generate", {{"requestId", "g3"}, {"config", config("OpenAI", "")}, {"prompt", "p"}}),
              "Unknown summary protocol: OpenAI");
    EXPECT_FALSE(err("summary_generate", {{"requestId", "g4"}, {"config", config("openai", "")}, {"prompt", "p"},
                                          {"maxTokens", -1}})
                     .empty());
    // A refused run must not stay registered, since no end event would ever follow to clear it.
    for (const char* id : {"g1", "g2", "g3", "g4"}) EXPECT_FALSE(RUNNING_SUMMARIES.contains(id));
    // A run accepted after them streams to its end; every event heard is its own.
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("a"), "data: [DONE]\n\n"}});
    EXPECT_EQ(ok("summary_generate", {{"requestId", "g5"}, {"config", config("openai", "")}, {"prompt", "p"}}), "null");
    EXPECT_EQ(run_events("g5").size(), 2u);
    // Two events in total, the token and the "done" of g5, show that the four refused requests
    // emitted none.
    EXPECT_EQ(events->count("summary-stream"), 2u);
}

TEST_F(SummaryCommands, ModelListsAndConnectionTests) {
    // Entries whose id is not a string or is absent are skipped without failing the list, so only
    // a and b remain.
    service.script("/models", {.content_type = "application/json",
                               .chunks = {R"({"data":[{"id":"a"},{"id":3},{"x":1},{"id":"b"}]})"}});
    EXPECT_EQ(ok("summary_list_models", {{"config", config("openai", "")}}), R"(["a","b"])");
    service.script("/v1/models", {.content_type = "application/json", .chunks = {R"({"data":[]})"}});
    // An empty model list still counts as a working connection.
    EXPECT_EQ(ok("summary_test_connection", {{"config", config("anthropic", "k")}}), R"x("Connection OK (0 models available)")x");
    // The anthropic protocol sends the key in x-api-key, where openai uses an Authorization header
    // with Bearer.
    EXPECT_EQ(service.requests().back().header("x-api-key"), "k");

    // The body begins with a newline and has 400 letters. The message drops the newline, keeps 300
    // letters and marks the cut with an ellipsis.
    service.script("/models", {.status = 401, .content_type = "text/html", .chunks = {"\n" + std::string(400, 'x')}});
    EXPECT_EQ(err("summary_list_models", {{"config", config("openai", "k")}}), "HTTP 401: " + std::string(300, 'x') + "…");
    service.script("/models", {.content_type = "application/json", .chunks = {"not json"}});
    EXPECT_EQ(err("summary_test_connection", {{"config", config("openai", "")}}).rfind("Invalid response: ", 0), 0u);
    json gateway = {{"protocol", "gateway"}, {"endpoint", ""}, {"apiKey", ""}, {"model", "g"}};
    // With no endpoint the model list ends in a network error, while summary_generate refuses the
    // same config with the text about the remote switch.
    EXPECT_EQ(err("summary_list_models", {{"config", gateway}}).rfind("Network error: ", 0), 0u);
}

TEST_F(SummaryCommands, SummaryFiles) {
    test::TempDir meetings("ql-meeting");
    const fs::path folder = meetings / "m1";
    fs::create_directories(folder);
    const auto id = recording_in(folder);

    // A summary that was never saved loads as null; one that was saved empty loads as "" further
    // down.
    EXPECT_EQ(ok("summary_load", {{"recordingId", id}, {"source", "realtime"}}), "null");
    log::Capture logs;
    // The source is matched exactly. "Realtime" with a capital is not "realtime" and goes to the
    // offline file, and so does " realtime" with a leading space.
    EXPECT_EQ(json::parse(ok("summary_save", {{"recordingId", id}, {"source", "Realtime"}, {"content", "会议纪"}})),
              (folder / "_summary_offline.md").string());
    // The log counts characters, so the text is 3 long and not the 9 bytes it takes in UTF-8.
    EXPECT_TRUE(logs.contains("正文 3 字"));
    EXPECT_EQ(read_all(folder / "_summary_offline.md"), "会议纪");
    EXPECT_EQ(ok("summary_load", {{"recordingId", id}, {"source", "offline"}}), R"("会议纪")");
    EXPECT_EQ(ok("summary_load", {{"recordingId", id}, {"source", " realtime"}}), R"("会议纪")");
    ok("summary_save", {{"recordingId", id}, {"source", "realtime"}, {"content", ""}});
    EXPECT_EQ(ok("summary_load", {{"recordingId", id}, {"source", "realtime"}}), R"("")");
    // No temporary file is left beside the summaries.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    // The two files are _summary_offline.md and _summary_realtime.md.
    EXPECT_EQ(files, 2u);

    EXPECT_EQ(err("summary_load", {{"recordingId", "nope"}, {"source", "realtime"}}), "Recording not found: nope");
    // A folder path of white space only is treated like no path at all.
    const auto blank = recording_in("  ");
    EXPECT_EQ(err("summary_save", {{"recordingId", blank}, {"source", "realtime"}, {"content", "x"}}),
              "Recording " + blank + " has no folder path");

    // A deleted meeting folder: nothing to load, the save fails and creates no folder.
    const fs::path gone = meetings / "gone";
    fs::create_directories(gone);
    const auto gone_id = recording_in(gone);
    // Removed only after the recording was made, so the database still names a folder that is no
    // longer there.
    fs::remove_all(gone);
    EXPECT_EQ(ok("summary_load", {{"recordingId", gone_id}, {"source", "realtime"}}), "null");
    EXPECT_EQ(err("summary_save", {{"recordingId", gone_id}, {"source", "realtime"}, {"content", "x"}})
                  .rfind("Failed to write summary: ", 0),
              0u);
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(SummaryCommands, AFailedSaveKeepsTheOldSummary) {
    test::TempDir meetings("ql-meeting");
    const auto id = recording_in(meetings.path());
    ok("summary_save", {{"recordingId", id}, {"source", "realtime"}, {"content", "old summary"}});

    // The write of the temporary file fails part-way (the file-size limit), before the rename.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers only the soft limit. The hard limit stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The 100,000 bytes pass the limit of 4096, so the write breaks off. The result is kept and
    // checked only after the limit and the signal are restored, so a failed check cannot leave the
    // process limited.
    auto out = test::call(*dispatcher, "summary_save",
                    {{"recordingId", id}, {"source", "realtime"}, {"content", std::string(100'000, 'n')}});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->rfind("Failed to write summary: ", 0), 0u) << *out.error;
    // The text is written to a temporary file and renamed at the end, so a save that fails
    // half-way has not touched the old summary.
    EXPECT_EQ(read_all(meetings / "_summary_realtime.md"), "old summary");
}

TEST_F(SummaryCommands, EndToEndSummaryIsStreamedSavedAndLoaded) {
    test::TempDir meetings("ql-meeting");
    const auto id = recording_in(meetings.path());
    service.script("/chat/completions", {.chunks = {test::chat_delta_event("## 纪要\n"), test::chat_delta_event("- 决定"), "data: [DONE]\n\n"}});
    ok("summary_generate", {{"requestId", "e2e"}, {"config", config("openai", "")}, {"prompt", "transcript"}});
    auto ev = run_events("e2e");
    ASSERT_FALSE(ev.empty());
    // Saves the text of the final event and not the joined tokens, since "done" repeats the whole
    // answer.
    const std::string text = ev.back()["text"];
    EXPECT_EQ(text, "## 纪要\n- 决定");
    ok("summary_save", {{"recordingId", id}, {"source", "realtime"}, {"content", text}});
    // The load answers with a JSON string, so parsing it restores the line break and the quotes
    // are gone.
    EXPECT_EQ(json::parse(ok("summary_load", {{"recordingId", id}, {"source", "realtime"}})), text);
}

}  // namespace
}  // namespace ql::summary
