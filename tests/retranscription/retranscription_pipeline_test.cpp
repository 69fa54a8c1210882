// The pipeline with a scripted engine: the language hint, the remote preconditions, retries,
// empty and partial results, cancellation at each point, and the R-ARO chunk files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "database/repositories/transcript_segment.h"
#include "retranscription_fixture.h"
#include "shared/remote_service.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The row and the folder share the id "m", which req() and offline_rows() rely on.
struct RetranscriptionPipeline : test::RetranscriptionTest {
    fs::path dir;
    void SetUp() override {
        RetranscriptionTest::SetUp();
        dir = folder("m");
        add_recording("m", dir);
    }
    // The arguments run model, provider, language, so that the most used comes first; the request
    // itself takes language, model, provider. Keep this in mind when adding a parameter, as all
    // three have the same type.
    RetranscriptionRequest req(std::optional<std::string> model = std::nullopt,
                               std::optional<std::string> provider_name = std::nullopt,
                               std::optional<std::string> language = std::nullopt) {
        return {"m", dir, std::move(language), std::move(model), std::move(provider_name)};
    }
    // An ending that is not an error gives its event name in brackets, such as
    // "(retranscription-complete)", so a failed comparison shows what happened instead.
    static std::string error_of(const test::EventCapture::Event& e) {
        return e.name == "retranscription-error" ? e.json()["error"].get<std::string>() : "(" + e.name + ")";
    }
    // Counts only the rows whose source is "offline_asr", the mark of lines saved by a
    // retranscription.
    std::size_t offline_rows() {
        std::size_t n = 0;
        const auto rows = database::TranscriptSegmentRepository::list_for_recording(pool(), "m");
        for (const auto& r : rows.value())
            n += r.source == "offline_asr";
        return n;
    }
};

TEST_F(RetranscriptionPipeline, LanguageHint) {
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> sent;
    };
    // The hint is trimmed before use, and "auto" and blank text mean the same as no hint at all.
    const Case cases[] = {{" en ", "en"}, {"auto", std::nullopt}, {"  ", std::nullopt}, {std::nullopt, std::nullopt}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.value_or("(none)"));
        provider->then_text("hi");
        const auto end = run(req(std::nullopt, std::nullopt, c.given));
        ASSERT_EQ(end.name, "retranscription-complete");
        // The provider keeps its calls over all cases, so the total must grow by exactly one per
        // job: one segment, one call, no retry.
        ASSERT_EQ(provider->calls().size(), ++n);
        EXPECT_EQ(provider->calls().back().language, c.sent);
        // The payload reports the hint that was sent and not the one that was given: " en " comes
        // back as "en" and "auto" as null.
        EXPECT_EQ(end.json()["language"], c.sent ? json(*c.sent) : json(nullptr));
    }
}

TEST_F(RetranscriptionPipeline, RemotePreconditions) {
    // With the remote switch off, the model name alone is enough for a refusal, as no provider is
    // named in the request.
    shared::remote_enabled_flag().store(false);
    EXPECT_EQ(error_of(run(req("qwen3-asr-remote"))),
              "远程识别服务已关闭（用户中心 → 远程服务），请改用本地模型后重试。");
    EXPECT_EQ(decodes, 0);  // refused before any audio is read

    shared::remote_enabled_flag().store(true);
    // The address only has to be set. The remote provider is scripted, so nothing is sent to it.
    shared::set_remote_endpoint("http://127.0.0.1:9");
    EXPECT_EQ(error_of(run(req("m-realtime", "remote"))), "离线语音识别不能使用流式模型「m-realtime」：请选择非流式模型");
    // Naming the remote provider without a model is an error as long as no offline model has been
    // chosen in the settings.
    EXPECT_EQ(error_of(run(req(std::nullopt, "remote"))),
              "离线语音识别未选择远程模型：请先选择非流式的远程语音识别模型（流式模型不能用于离线重识别）");
    // From here on the stored choice decides: the request names "qwen3-asr-remote", but the
    // provider is asked for "file-asr".
    ASSERT_TRUE(shared::set_remote_model_choice({.asr_offline = "file-asr"}));
    provider->then_text("remote text");
    EXPECT_EQ(run(req("qwen3-asr-remote", std::nullopt)).name, "retranscription-complete");
    // One entry also shows that none of the refused runs above got as far as creating a provider.
    EXPECT_EQ(remote_models, std::vector<std::string>{"file-asr"});

    // The endpoint and the switch are shared by the whole process, so they are put back for the
    // tests that follow.
    shared::set_remote_endpoint("");
    shared::remote_enabled_flag().store(false);
}

TEST_F(RetranscriptionPipeline, RetryOnceUnlessCancelledByTheService) {
    // The script runs across the chunks: the first fails and then gives "first" on its retry, the
    // second fails with the service's cancel text and gets no retry, and the third gives "third".
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000), test::speech(16'000, 4'000)};
    provider->then_fail("boom");
    provider->then_text("first");
    provider->then_fail("上游已取消");
    provider->then_text("third");
    log::Capture logs;
    const auto end = run(req());
    ASSERT_EQ(end.name, "retranscription-complete");
    EXPECT_EQ(provider->calls().size(), 4u);  // one retry for the first chunk, none for the second
    // The message speaks of 2 seconds although services() sets the pause to 20 ms, so its wording
    // does not follow the setting.
    EXPECT_TRUE(logs.contains("⚠️ 离线识别第 1/3 段失败，2 秒后自动重试一次：Transcription engine failed: boom"));
    EXPECT_TRUE(logs.contains("✅ 离线识别第 1/3 段重试成功"));
    // Only chunks that gave a text are counted; the lost one shows up in the warnings instead.
    EXPECT_EQ(end.json()["segments_count"], 2);
    EXPECT_EQ(end.json()["warnings"],
              json({"有 1 段音频识别失败，结果可能不完整：第 2/3 段: Transcription engine failed: 上游已取消"}));
    // A partial event is sent for a chunk with a text, so the second chunk sends none.
    EXPECT_EQ(events->count("retranscription-partial"), 2u);
}

TEST_F(RetranscriptionPipeline, EmptyAndFailedChunks) {
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000), test::speech(16'000, 4'000)};
    // A text of blanks alone counts as no result, and a run in which no chunk has a result must
    // end as an error and save nothing.
    for (int i = 0; i < 3; ++i) provider->then_text("  ");
    EXPECT_EQ(error_of(run(req())), "离线识别未取得任何结果（3 段音频全部失败）：所有分片均未返回识别结果");
    EXPECT_EQ(events->count("retranscription-partial"), 0u);
    EXPECT_EQ(offline_rows(), 0u);

    // Two of five fail on both attempts: the other three are saved with a warning.
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000), test::speech(16'000, 4'000),
                test::speech(16'000, 6'000), test::speech(16'000, 8'000)};
    // Traced by chunk: "f", "f" are both attempts of the first, "a" is the second, "f", "f" the
    // third, "b" the fourth and "c" the fifth.
    for (auto step : {"f", "f", "a", "f", "f", "b", "c"}) {
        if (std::string_view(step) == "f") {
            provider->then_fail("down");
        } else {
            provider->then_text(step);
        }
    }
    const auto end = run(req());
    ASSERT_EQ(end.name, "retranscription-complete");
    // The warning counts both lost chunks but quotes only the first, 1/5; the failure of 3/5 is
    // not spelled out.
    EXPECT_EQ(end.json()["warnings"],
              json({"有 2 段音频识别失败，结果可能不完整：第 1/5 段: Transcription engine failed: down"}));
    EXPECT_EQ(offline_rows(), 3u);
}

TEST_F(RetranscriptionPipeline, StagesInOrder) {
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000)};
    provider->then_text("a");
    provider->then_text("b");
    ASSERT_EQ(run(req()).name, "retranscription-complete");
    std::vector<std::string> stages;
    for (const auto& e : events->events_named("retranscription-progress")) {
        const std::string stage = e.json()["stage"];
        // Each stage may report progress many times, so repeats in a row are folded into one. A
        // stage that came back later would still show up as an extra entry.
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"decoding", "vad", "transcribing", "saving", "complete"}));
    const auto partials = events->events_named("retranscription-partial");
    ASSERT_EQ(partials.size(), 2u);
    // The chunk_index counts from 0, so the second chunk is 1 here, while the messages for people
    // count from 1. The times are those of the second segment, which starts at 2000 ms and lasts
    // one second.
    EXPECT_EQ(partials[1].payload,
              R"({"meeting_id":"m","chunk_index":1,"chunks_total":2,"text":"b","start_ms":2000.0,"end_ms":3000.0})");
}

TEST_F(RetranscriptionPipeline, CancelWhileTheEngineWorks) {
    test::Gate gate;
    // Set on the engine's side and read by the test, hence atomic.
    std::atomic<bool> late_result_made{false};
    provider->then([&](const std::vector<float>&) {
        gate.opened.wait();
        late_result_made = true;
        return transcription::text_result("too late");
    });
    ASSERT_TRUE(start_retranscription(app, req(), services()));
    // The cancel must arrive while the engine holds the chunk, so the test first waits until the
    // call has been recorded.
    for (int i = 0; i < 400 && provider->calls().empty(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_EQ(ok("cancel_retranscription_command"), "null");
    const auto end = wait_end();
    EXPECT_EQ(end.name, "retranscription-cancelled");
    EXPECT_EQ(end.payload, R"({"meeting_id":"m"})");
    // The gate is still closed here, so an ending at this point proves that the job left the
    // engine call behind.
    EXPECT_FALSE(late_result_made);  // the job did not wait for the engine
    // The abandoned call is now allowed to finish, and its text must go nowhere. The test has to
    // wait for it as well, because the step refers to the gate and the flag, which are local
    // variables.
    gate.open.set_value();
    for (int i = 0; i < 200 && !late_result_made; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(late_result_made);
    EXPECT_EQ(events->count("retranscription-partial"), 0u);
    EXPECT_EQ(offline_rows(), 0u);
    EXPECT_TRUE(RETRANSCRIPTION_CANCELLED.load());  // left for the next job to clear

    // A whole job after it: its lines are the only ones heard or kept.
    provider->then_text("next");
    // This job can only complete if its start clears the flag that the cancelled one left set.
    EXPECT_EQ(run(req()).name, "retranscription-complete");
    const auto partials = events->events_named("retranscription-partial");
    ASSERT_FALSE(partials.empty());
    for (const auto& p : partials) EXPECT_EQ(p.json()["text"], "next") << p.payload;
    const auto rows = database::TranscriptSegmentRepository::list_for_recording(pool(), "m");
    ASSERT_TRUE(rows.has_value());
    for (const auto& r : *rows) EXPECT_NE(r.text, "too late");
    EXPECT_GT(offline_rows(), 0u);
}

TEST_F(RetranscriptionPipeline, CancelSeenByTheDetectorEndsAsCancelled) {
    dir = folder("long", 70.0);  // the detector reports progress above 60 s
    add_recording("long", dir);
    auto s = services();
    // The real detector runs here in place of the scripted one, with its progress callback wrapped
    // so that the cancel falls in the middle of its work.
    s.detect = [](std::span<const float> samples, std::uint32_t rate, std::uint32_t silence,
                  std::optional<std::pair<float, float>> thresholds, const vad::VadProgressContext& progress) {
        vad::VadProgressContext cancelling{[&progress](double f, const std::string& m) {
                                               // The report is passed on before the flag is set, so
                                               // that the job still sends it out as an event.
                                               progress.report(f, m);
                                               RETRANSCRIPTION_CANCELLED.store(true);
                                           },
                                           progress.cancelled};
        return vad::run_vad_with_cancel(samples, rate, silence, thresholds, cancelling);
    };
    ASSERT_TRUE(start_retranscription(app, {"long", dir}, s));
    const auto end = wait_end();
    EXPECT_EQ(end.name, "retranscription-cancelled");
    EXPECT_EQ(end.payload, R"({"meeting_id":"long"})");
    EXPECT_GE(events->count("retranscription-progress"), 4u);  // the detector's first report went out
}

TEST_F(RetranscriptionPipeline, CancelAfterTheLastChunkIsIgnored) {
    // There is one segment, so this is the last chunk. It sets the flag and returns at once, which
    // puts the cancel at a moment when no recognition is left to stop.
    provider->then([](const std::vector<float>&) {
        RETRANSCRIPTION_CANCELLED.store(true);
        return transcription::text_result("kept");
    });
    log::Capture logs;
    EXPECT_EQ(run(req()).name, "retranscription-complete");
    EXPECT_TRUE(logs.contains("识别已完成，忽略迟到的取消请求（保存结果而不是丢弃）"));
    // The text is stored even though a cancel was requested, because throwing away a finished run
    // would lose all of its work.
    EXPECT_EQ(offline_rows(), 1u);
}

TEST_F(RetranscriptionPipeline, ServiceTextCannotPoseAsACancel) {
    // The service's text equals the wording of a real cancel. It is treated as any other failure,
    // with one retry, so two failing steps are needed, and the job ends with an error and not as
    // cancelled.
    provider->then_fail("Retranscription cancelled");
    provider->then_fail("Retranscription cancelled");
    EXPECT_EQ(error_of(run(req())),
              "离线识别未取得任何结果（1 段音频全部失败）：第 1/1 段: Transcription engine failed: Retranscription "
              "cancelled");
}

TEST_F(RetranscriptionPipeline, AFailedRunSaysEachLayerAsAKey) {
    provider->then_fail("upstream 500");
    provider->then_fail("upstream 500");
    const auto failed = run(req());
    ASSERT_EQ(error_of(failed), "离线识别未取得任何结果（1 段音频全部失败）：第 1/1 段: Transcription engine failed: upstream 500");
    // The page translates every layer by its key; the service's own words stay as they came.
    const auto key = failed.json()["errorKey"];
    // Each layer sits in the "error" parameter of the one around it: all chunks failed, then the
    // chunk, then the engine, and innermost the service's plain text. A new layer has to keep this
    // nesting for the page to translate it.
    EXPECT_EQ(key["key"], "natAllChunksFailed");
    // The parameters are strings, even for a number.
    EXPECT_EQ(key["params"]["n"], "1");
    const auto chunk = key["params"]["error"];
    EXPECT_EQ(chunk["key"], "natChunkFailed");
    EXPECT_EQ(chunk["params"]["error"]["key"], "natEngineFailed");
    EXPECT_EQ(chunk["params"]["error"]["params"]["error"], "upstream 500");
}

// Covers the engine that takes a WAV file instead of samples. The files are written to a folder of
// this fixture, so a test can count what is left in it after each job.
struct XAsrChunks : RetranscriptionPipeline {
    test::TempDir tmp{"ql-retr-tmp"};
    std::vector<std::uintmax_t> sizes;
    // Runs inside the recognizer call, while the chunk file exists; by default it does nothing.
    std::function<void()> during = [] {};

    PipelineServices x_services() {
        auto s = services();
        s.temp_folder = [this] { return Result<fs::path>(tmp.path()); };
        s.x_asr = [this](const std::string&) -> Result<WavRecognizer> {
            return WavRecognizer([this](const fs::path& p) -> Result<std::string> {
                EXPECT_EQ(p.parent_path(), tmp.path());
                // The size has to be taken here, since the file is gone by the time the job has
                // ended.
                sizes.push_back(fs::file_size(p));
                during();
                // The blanks around the text are there to be trimmed: the partial event must carry
                // the text without them.
                return std::string(" 文本 ");
            });
        };
        return s;
    }
    std::size_t entries(const fs::path& d) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(d)) ++n, (void)e;
        return n;
    }
};

TEST_F(XAsrChunks, FilesLiveInThePrivateFolderAndAreAlwaysRemoved) {
    // The recognizer gets one file of 8,000 + 16,000 + 800 + 16,000 + 8,000 = 48,800 samples. The
    // real gap of one second between the segments shrinks to 800 samples, or 50 ms, and with two
    // bytes per sample and the header the file has 97,644 bytes.
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000)};
    ASSERT_TRUE(start_retranscription(app, req("r-aro-480ms"), x_services()));
    auto end = wait_end(1);
    ASSERT_EQ(end.name, "retranscription-complete");
    // Both segments in one merged chunk, half a second of silence on each side.
    EXPECT_EQ(sizes, std::vector<std::uintmax_t>{44 + 2 * (16'000 + 800 + 16'000 + 16'000)});
    // Checked right after the ending event, so the file must be removed before that event is sent.
    EXPECT_EQ(entries(tmp.path()), 0u);
    EXPECT_FALSE(fs::exists(dir / "_xasr_temp_0.wav"));
    EXPECT_EQ(events->events_named("retranscription-partial").back().json()["text"], "文本");

    // Cancelled while the engine reads its file.
    during = [] {
        // Raises the cancel while the chunk file is in use, and the pause keeps the recognizer
        // busy so that the job notices the flag during the call.
        RETRANSCRIPTION_CANCELLED.store(true);
        std::this_thread::sleep_for(500ms);
    };
    ASSERT_TRUE(start_retranscription(app, req("r-aro-480ms"), x_services()));
    EXPECT_EQ(wait_end(2).name, "retranscription-cancelled");
    EXPECT_EQ(entries(tmp.path()), 0u);

    // A write that fails half-way (the file size limit) ends the job and leaves nothing.
    {
        // By default this signal ends the process when a write passes the file size limit.
        // Ignored, it lets the write fail with an error that the job can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Only the soft limit is lowered, because an ordinary process can't raise its hard limit
        // again afterwards.
        small.rlim_cur = 50'000;  // below the chunk file's 97,644 bytes
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The hook still sets the cancel flag, but the write fails before the recognizer is
        // called, so the job ends with an error and not as cancelled.
        ASSERT_TRUE(start_retranscription(app, req("r-aro-480ms"), x_services()));
        end = wait_end(3);
        // The limit applies to the whole process, so it is lifted before anything is checked, and
        // before the signal gets its old handling back.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(end.name, "retranscription-error");
        EXPECT_TRUE(error_of(end).starts_with("write '")) << end.payload;
        EXPECT_EQ(entries(tmp.path()), 0u);
    }

    // A folder that cannot take the file ends the job with the system's text.
    auto s = x_services();
    // This folder is never created. The job must report that the file can't be written there and
    // must not fall back to the meeting folder, which the count of WAV files below confirms.
    s.temp_folder = [this] { return Result<fs::path>(tmp / "missing"); };
    ASSERT_TRUE(start_retranscription(app, req("r-aro-480ms"), s));
    end = wait_end(4);
    EXPECT_EQ(end.name, "retranscription-error");
    EXPECT_EQ(entries(tmp.path()), 0u);
    std::size_t wavs = 0;
    for (const auto& e : fs::directory_iterator(dir)) wavs += e.path().extension() == ".wav";
    EXPECT_EQ(wavs, 1u);  // the meeting folder holds its own audio only
}

}  // namespace
}  // namespace ql::retranscription
