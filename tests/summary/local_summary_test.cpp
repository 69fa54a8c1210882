// Local summaries: model choice, prompt templates and runs against the scripted helper, and
// one run through the dispatcher with the real helper and a tiny generated model.

#include <cstdlib>
#include <fstream>
#include <thread>

#include "history/history_fixture.h"
#include "sidecar_fixture.h"
#include "llama_sidecar/llama_sidecar.h"
#include "summary/local_summary.h"
#include "summary/remote_summary.h"
#include "support/child_process.h"
#include "support/event_capture.h"
#include "support/gguf_writer.h"
#include "support/temp_home.h"
#include "model_download/models_directory.h"

namespace ql::summary {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The ids are what callers pass as modelId. They are not folder names: this one belongs to the
// folder qwen2.5-3b-instruct, which lacks the ending of the id. Ids match by exact letter case, as
// ModelChoice shows.
const std::string QWEN = "qwen2.5-3b-instruct-q4_k_m";
const std::string QWEN3 = "qwen3-4b-instruct-2507-q4_k_m";
const std::string GEMMA = "gemma-3-4b-it-q4_k_m";

// Gives each test its own home folder, a models directory inside it and a scripted helper in place
// of the real one. Events go to a capture sink, because a run reports its result through
// summary-stream events and not through the command's answer.
class LocalSummary : public test::HistoryTest {
protected:
    test::TempHome home;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    // Must stay declared after home, since members are initialised in declaration order and this
    // one reads home.
    fs::path models = home.home() / "models";

    void SetUp() override {
        test::HistoryTest::SetUp();
        // Points the model lookup at the temporary folder, so a model counts as installed here
        // when a test has put its file there.
        ASSERT_TRUE(model_download::set_models_directory_custom(models.string()));
        app.events().add_sink("local-summary-test", events);
        ::setenv("QL_SCRIPT_HELPER", (home.home() / "script.txt").c_str(), 1);
        ::setenv("QL_SCRIPT_HELPER_PIDFILE", (home.home() / "helper.pid").c_str(), 1);
        ::setenv("QL_SCRIPT_HELPER_LOG", (home.home() / "requests.log").c_str(), 1);
        use_helper(test::build_binary("ql_llama_script_helper"));
    }
    // The helper process, the summary options and the sink are set outside the test object and
    // would reach the next test. The helper and sink go before the base fixture is torn down.
    void TearDown() override {
        llama_sidecar::stop_llama_helper();
        set_local_summary_options({});
        app.events().remove_sink("local-summary-test");
        test::HistoryTest::TearDown();
    }

    // Replaces the whole option set, so a call without a limit also brings back the default one.
    // The lambda holds its own copy of the path and stays valid after this returns; nullopt plays
    // a helper that cannot be found.
    void use_helper(std::optional<fs::path> helper, std::chrono::milliseconds limit = LOCAL_SUMMARY_TIME_LIMIT) {
        set_local_summary_options({.time_limit = limit, .locate_helper = [helper] { return helper; }});
    }
    // Truncates the file, so no instruction of an earlier script is left over. A helper that is
    // already running belongs to the old script, which is why tests with several scripts stop it
    // in between.
    void script(const std::vector<std::string>& lines) {
        std::ofstream f(home.home() / "script.txt", std::ios::trunc);
        for (const auto& l : lines) f << l << '\n';
    }
    // A model folder holding the catalogue's file, as a download leaves it.
    fs::path install(const std::string& folder, const std::string& file) {
        // The four bytes written below are enough for choosing a model and for the scripted
        // helper, but no engine could load them. A test with the real helper needs
        // write_tiny_llama_gguf instead.
        fs::create_directories(models / folder);
        std::ofstream(models / folder / file) << "GGUF";
        return models / folder / file;
    }
    // The summary-stream payloads of one run, once it has left the registry.
    std::vector<json> run_events(const std::string& id) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        // Looks for an end event of this id only, because the capture also keeps the events of
        // earlier runs in the same test.
        auto ended = [&] {
            for (const auto& e : events->events_named("summary-stream")) {
                auto j = e.json();
                if (j["requestId"] == id && (j["kind"] == "done" || j["kind"] == "error")) return true;
            }
            return false;
        };
        // Both conditions are needed: the end event can be seen while the run is still registered.
        // After 60 seconds the loop gives up, and the check below or the caller's comparison then
        // fails, so the test does not hang.
        while ((!ended() || RUNNING_SUMMARIES.contains(id)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(RUNNING_SUMMARIES.contains(id));
        std::vector<json> out;
        for (const auto& e : events->events_named("summary-stream"))
            if (auto j = json::parse(e.payload); j["requestId"] == id) out.push_back(j);
        return out;
    }
    json token(const std::string& id, const std::string& text) {
        return {{"kind", "token"}, {"requestId", id}, {"text", text}, {"truncated", false}};
    }
    json done(const std::string& id, const std::string& text) {
        return {{"kind", "done"}, {"requestId", id}, {"text", text}, {"truncated", false}};
    }
    // An error event carries its text as a key too, so the page shows it in its own language.
    json error(const std::string& id, const std::string& text, const std::string& code, const std::string& key,
               json params = json::object()) {
        // The text stands twice, at the top level and inside textKey, and both copies must agree.
        // params holds the values that fill the translated sentence, for example {"min": "0"} for
        // the timeout.
        return {{"code", code}, {"kind", "error"}, {"requestId", id}, {"text", text}, {"truncated", false},
                {"textKey", {{"key", key}, {"text", text}, {"params", std::move(params)}}}};
    }
    // The pid file is the only evidence of a start. A test that expects no start must therefore
    // still have "pid" in its script, or the file would be missing either way.
    bool helper_started() const { return fs::exists(home.home() / "helper.pid"); }
};

TEST_F(LocalSummary, ModelChoice) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> installed;  // folder, file
        std::optional<std::string> id;
        // Holds the expected folder when ok is true and the expected message when it is false.
        std::string folder_or_error;
        bool ok;
    };
    // A given id is only checked against the known summary models, so the first case succeeds with
    // nothing on disk; the missing file shows up later, when a run starts. Without an id an
    // installed model is required, and qwen2.5 wins over qwen3 even though the case installs qwen3
    // first.
    const Case cases[] = {
        {"a known id, not installed", {}, QWEN3, "qwen3-4b-instruct-2507", true},
        {"wrong letter case", {}, "QWEN2.5-3B-INSTRUCT-Q4_K_M", "未知的本地总结模型: QWEN2.5-3B-INSTRUCT-Q4_K_M", false},
        {"empty id", {}, "", "未知的本地总结模型: ", false},
        {"a catalogue model that is no summary model", {}, "sense-voice", "未知的本地总结模型: sense-voice", false},
        {"nothing installed", {}, std::nullopt, "本地总结模型未下载，请先在设置页下载", false},
        {"only gemma", {{"gemma-3-4b-it", "google_gemma-3-4b-it-Q4_K_M.gguf"}}, std::nullopt, "gemma-3-4b-it", true},
        {"both qwen models",
         {{"qwen3-4b-instruct-2507", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
          {"qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf"}},
         std::nullopt, "qwen2.5-3b-instruct", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the models of the previous case, which would otherwise change what a call without
        // an id picks.
        fs::remove_all(models);
        for (const auto& [folder, file] : c.installed) install(folder, file);
        auto r = local_summary_model_path(c.id);
        // Has to stop the test on a mismatch, because the next line reads either the value or the
        // error according to c.ok.
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error().message, c.folder_or_error);
    }
}

TEST_F(LocalSummary, TemplatesAndRequestFields) {
    // An absent token limit becomes 2048, while an explicit 0 further down stays 0, so unset and
    // zero must not be merged.
    auto gemma = local_summary_request("gemma-3-4b-it", "P", std::nullopt, "/m/g.gguf");
    EXPECT_EQ(gemma.prompt, "<start_of_turn>user\nP<end_of_turn>\n<start_of_turn>model\n");
    EXPECT_EQ(gemma.stop_tokens, std::vector<std::string>{"<end_of_turn>"});
    EXPECT_EQ(gemma.max_tokens, 2048u);
    auto qwen = local_summary_request("qwen2.5-3b-instruct", "P", 0, "/m/q.gguf");
    EXPECT_EQ(qwen.max_tokens, 0u);
    // The helper reads one JSON object per line, hence the closing newline and the escaped ones
    // inside the prompt. The long decimals are the float values 0.3 and 0.9 written out as
    // doubles.
    EXPECT_EQ(llama_sidecar::llama_request_line(qwen),
              R"({"context_size":8192,"max_tokens":0,"model_path":"/m/q.gguf","prompt":"<|im_start|>system\nYou are a )"
              R"(helpful assistant.<|im_end|>\n<|im_start|>user\nP<|im_end|>\n<|im_start|>assistant\n",)"
              R"("stop_tokens":["<|im_end|>"],"stream":true,"temperature":0.30000001192092896,"top_k":40,)"
              R"("top_p":0.8999999761581421,"type":"generate"})"
              "\n");
}

TEST_F(LocalSummary, RunsEndWithOneDoneOrOneError) {
    const auto model = install("qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf");
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::optional<std::string> model_id;
        bool helper_found;
        // Text that arrives only in the final response is sent as one token before "done". A
        // response of white space gives no token, yet "done" still carries it unchanged.
        std::vector<std::string> tokens;  // then the last event
        // An empty code marks a case that ends in "done"; any other code makes the loop expect an
        // error event.
        std::string last_kind, last_text, code, key{};
        json params = json::object();
    };
    const Case cases[] = {
        {"streamed", {"read", R"(out {"type":"token","text":"会"})", R"(out {"type":"token","text":"议"})",
                      R"(out {"type":"response","text":"会议"})", "hang"},
         std::nullopt, true, {"会", "议"}, "done", "会议", ""},
        {"not streamed", {"read", R"(out {"type":"response","text":"全文"})", "hang"}, QWEN, true, {"全文"}, "done", "全文", ""},
        {"white space only", {"read", R"(out {"type":"response","text":" \n "})", "hang"}, QWEN, true, {}, "done", " \n ", ""},
        {"engine error", {"read", R"(out {"type":"error","message":"x"})", "hang"}, QWEN, true, {}, "error",
         "本地推理引擎错误: x", "local_engine_failed", "natHelperError", {{"error", "x"}}},
        {"no helper", {}, QWEN, false, {}, "error", "本地总结引擎（llama-helper）未找到，请重新安装应用",
         "local_engine_missing", "natSummaryEngineMissing"},
        {"no model file", {}, QWEN3, true, {}, "error", "本地总结模型未下载，请先在设置页下载", "local_model_missing",
         "natLocalSummaryModelMissing"},
        {"unknown model", {}, "Qwen", true, {}, "error", "未知的本地总结模型: Qwen", "local_model_missing",
         "natUnknownSummaryModel", {{"model", "Qwen"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.script);
        use_helper(c.helper_found ? std::optional(test::build_binary("ql_llama_script_helper")) : std::nullopt);
        // A new id for each case, L1 to L7, keeps the events of earlier cases out of the
        // comparison.
        const std::string id = "L" + std::to_string(++n);
        json args{{"requestId", id}, {"prompt", "transcript"}};
        // Leaving modelId out, as the first case does, lets the run pick the installed model by
        // itself.
        if (c.model_id) args["modelId"] = *c.model_id;
        // The command answers null even where the run is bound to fail, because a missing helper
        // or model is reported as an event.
        EXPECT_EQ(ok("summary_local_generate", args), "null");
        std::vector<json> expected;
        for (const auto& t : c.tokens) expected.push_back(token(id, t));
        expected.push_back(c.code.empty() ? done(id, c.last_text) : error(id, c.last_text, c.code, c.key, c.params));
        EXPECT_EQ(run_events(id), expected);
        // The scripts with an answer end in "hang", so the helper can outlive its run. Stopping it
        // makes the next case start a new one with its own script.
        llama_sidecar::stop_llama_helper();
    }
    (void)model;
}

TEST_F(LocalSummary, CancelBeforeGenerationLeavesTheHelperAlone) {
    install("qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf");
    script({"pid", "read", R"(out {"type":"response","text":"x"})"});
    // Registers the run by hand and calls run_local_summary directly, so the flag is set before
    // the run begins. Through the command, the cancel would race with the start of the helper.
    auto flag = RUNNING_SUMMARIES.register_run("c0");
    flag->store(true);
    run_local_summary(app, "c0", "p", std::nullopt, QWEN, flag);
    EXPECT_EQ(run_events("c0"), std::vector<json>{done("c0", "")});
    EXPECT_FALSE(helper_started());
}

TEST_F(LocalSummary, CancelDuringGenerationKillsTheHelper) {
    install("qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf");
    script({"pid", "read", R"(out {"type":"token","text":"a"})", "hang"});
    EXPECT_EQ(ok("summary_local_generate", {{"requestId", "c1"}, {"prompt", "p"}}), "null");
    // Waits for the first token, so the cancel falls in the middle of the generation and not
    // before it.
    ASSERT_TRUE(events->wait_for("summary-stream", 20s).has_value());
    const int pid = test::wait_for_pid(home.home() / "helper.pid");
    EXPECT_EQ(ok("summary_cancel", {{"requestId", "c1"}}), "null");
    // A cancelled local run ends with an empty "done" although "a" was already streamed. The
    // remote summary differs: its "done" repeats the text so far.
    EXPECT_EQ(run_events("c1"), (std::vector<json>{token("c1", "a"), done("c1", "")}));
    EXPECT_TRUE(test::process_gone_within(pid, 5s));
}

TEST_F(LocalSummary, TheTimeLimitStopsTheHelper) {
    install("qwen2.5-3b-instruct", "qwen2.5-3b-instruct-q4_k_m.gguf");
    script({"pid", "read", "hang"});
    use_helper(test::build_binary("ql_llama_script_helper"), 300ms);
    // Has to exist before the run starts, or the timeout line could be logged unseen.
    log::Capture logs;
    EXPECT_EQ(ok("summary_local_generate", {{"requestId", "t1"}, {"prompt", "p"}}), "null");
    // The limit is shown in whole minutes, so 300 ms reads as 0 here and as 0s in the log line.
    EXPECT_EQ(run_events("t1"), std::vector<json>{error(
                                    "t1", "本地总结超时（超过 0 分钟）。长会议或低配 CPU 建议改用云端总结。", "local_engine_failed",
                                    "natLocalSummaryTimeout", {{"min", "0"}})});
    // On a slow start the stop can end the helper before it wrote its pid.
    if (helper_started()) {
        EXPECT_TRUE(test::process_gone_within(test::wait_for_pid(home.home() / "helper.pid"), 5s));
    }
    EXPECT_TRUE(logs.contains("⏱️ 本地总结超过 0s 仍未完成，终止引擎 request_id=t1"));
}

TEST_F(LocalSummary, EndToEndWithTheRealHelper) {
    // The file must have the catalogue's folder and name, since that is how the list below finds
    // it installed.
    ASSERT_TRUE(test::write_tiny_llama_gguf(models / "qwen2.5-3b-instruct" / "qwen2.5-3b-instruct-q4_k_m.gguf"));
    set_local_summary_options({});  // the helper beside the program, as users get it
    // The summary dialog offers the models the list calls installed, and runs the chosen one.
    const auto offered = json::parse(ok("summary_local_models"));
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0], (json{{"id", QWEN}, {"displayName", "Qwen2.5-3B-Instruct（会议总结）"}, {"installed", true}}));
    EXPECT_EQ(offered[1]["installed"], false);
    EXPECT_EQ(offered[2]["installed"], false);
    EXPECT_EQ(ok("summary_local_generate",
                 {{"requestId", "e1"}, {"prompt", "会议记录"}, {"maxTokens", 24u}, {"modelId", offered[0]["id"]}}),
              "null");
    const auto got = run_events("e1");
    ASSERT_GE(got.size(), 2u);
    std::string streamed;
    // Stops before the last event, which is the end event. What a tiny generated model writes
    // cannot be foreseen, so the test checks only that the tokens joined together equal the text
    // of "done".
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i]["kind"], "token");
        streamed += got[i]["text"].get<std::string>();
    }
    EXPECT_EQ(got.back(), done("e1", streamed));
}

}  // namespace
}  // namespace ql::summary
