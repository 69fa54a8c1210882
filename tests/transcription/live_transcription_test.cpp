// The live transcription task: chunk mode with its one worker, the guard, the counters of a
// fresh start and a respawn, and every engine path end to end from the saved choice.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "live_fixture.h"
#include "support/http_test_server.h"
#include "support/websocket_test_server.h"
#include "transcription/live_transcription.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "transcription/streaming_flow.h"
#include "transcription/x_asr_provider.h"
#include "translation/translation_cache.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;
using audio::AudioChunk;
using nlohmann::json;

// Ceiling for every wait on a task's end, not a sleep: wait_for comes back as soon as the task
// ends, and false at the limit fails the test instead of hanging it. It is far below the 600 s
// reply delay used further down, so a task that sat out that reply could not pass.
constexpr auto TASK_LIMIT = 60s;

// A sine advancing 0.05 radians per sample, about 127 Hz at 16 kHz. At the default amplitude the
// RMS is near 0.21, so the chunks are clearly not silence.
std::vector<float> tone(std::size_t n, float amplitude = 0.3f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
    return out;
}

// A chunk engine that records what it is given; it can hold its first piece until released
// and throw instead of answering.
class ScriptedProvider : public TranscriptionProvider {
public:
    // The name is more than a label: the task chooses its path by it. With "r-aro" the task asks
    // this object for its concrete type, which it does not offer, and one test below relies on
    // that.
    explicit ScriptedProvider(std::string name = "Scripted") : name_(std::move(name)) {}

    // The size is recorded before the wait and before the throw, so held and failing pieces show
    // up in sizes() too. The answer carries the running count: the first piece yields "piece 1",
    // the second "piece 2".
    TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string>) override {
        std::unique_lock lock(m_);
        sizes_.push_back(samples.size());
        cv_.notify_all();
        // Waiting gives up the mutex, so the test can call sizes() or release() while a piece is
        // held. The predicate is needed because the notification sent just above uses the same
        // condition variable and must not count as a release.
        cv_.wait(lock, [&] { return !hold_; });
        if (throw_) throw std::runtime_error("provider exploded");
        return text_result("piece " + std::to_string(sizes_.size()));
    }
    bool is_available() override { return true; }
    std::string current_model() override { return "scripted"; }
    std::string_view name() const override { return name_; }

    // Takes effect only for calls that have not passed the wait yet, so a test sets it before the
    // task gets its first chunk.
    void hold() { std::lock_guard lock(m_); hold_ = true; }
    // The inner scope drops the lock before the notification, so a woken worker does not run
    // straight into a mutex that is still held.
    void release() {
        { std::lock_guard lock(m_); hold_ = false; }
        cv_.notify_all();
    }
    // There is no way back: from here on each call throws after recording its size.
    void fail() { std::lock_guard lock(m_); throw_ = true; }
    // The predicate looks at the recorded sizes, so a call that came before this wait counts as
    // well and no notification can be missed. Returns false if the limit passes without a call.
    bool wait_first_call(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return !sizes_.empty(); });
    }
    // Hands out a copy taken under the lock, so the caller can loop over it while the worker goes
    // on recording.
    std::vector<std::size_t> sizes() const { std::lock_guard lock(m_); return sizes_; }

private:
    std::string name_;
    // Mutable so that the const sizes() can lock it.
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::size_t> sizes_;
    bool hold_ = false;
    bool throw_ = false;
};

// A remote streaming provider whose cast to its own type fails.
class UncastableStreaming : public RemoteAsrStreamingProvider {
public:
    UncastableStreaming() : RemoteAsrStreamingProvider("http://127.0.0.1:9", "m-streaming", std::nullopt) {}
    // The returned value holds an int, so a cast to a provider type finds the wrong type. This
    // differs from ScriptedProvider, which leaves as_any alone and makes the task fail with an
    // exception.
    std::any as_any() override { return 0; }
};

// Adds log capture to the shared fixture, since several outcomes, such as a worker's failure or
// the engine's name, are checked through log lines as well as events.
struct LiveTask : test::LiveTest {
    log::Capture logs;

    // Runs the guarded task on a provider (a respawn when given) and waits for its end.
    void run(std::shared_ptr<TranscriptionProvider> provider, std::vector<AudioChunk> chunks) {
        // The whole input is queued and the only sender is destroyed before the task starts, so
        // the task finds a fixed input whose end is already in place. With the sender still alive
        // the task would go on waiting for audio. A failed ASSERT in here leaves run() only; the
        // calling test carries on.
        auto [tx, rx] = runtime::make_channel<AudioChunk>();
        for (auto& c : chunks) ASSERT_TRUE(tx.send(std::move(c)).has_value());
        { auto closing = std::move(tx); }
        auto task = respawn_transcription_task(app_, std::move(rx), std::move(provider));
        ASSERT_TRUE(task.wait_for(TASK_LIMIT));
        // A true value from join() would mean that the task ended abnormally; failures inside it
        // are expected to be turned into events by then.
        EXPECT_FALSE(task.join());
    }
    // Counts messages, not occurrences: each message adds 0 or 1, however often the text appears
    // in it.
    std::size_t log_count(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& m : logs.messages()) n += m.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(LiveTask, InputClosedBeforeAudioCompletesWithZeroChunks) {
    run(std::make_shared<ScriptedProvider>(), {});
    ASSERT_EQ(events_->count("transcription-queue-complete"), 1u);
    // Compared as raw text, so the order of the keys and the absence of spaces are part of the
    // check.
    EXPECT_EQ(events_->events_named("transcription-queue-complete")[0].payload,
              R"({"total_chunks":0,"message":"0 chunks queued for processing - waiting for completion"})");
    EXPECT_TRUE(logs.contains("🎉 ALL 0 chunks processed successfully - ZERO chunks lost!"));
    EXPECT_EQ(events_->count("transcript-chunk-loss-detected"), 0u);
}

TEST_F(LiveTask, LongChunkIsCutIntoPiecesQueuedBeforeTheWorkerFinishes) {
    auto provider = std::make_shared<ScriptedProvider>();
    // Set before the task exists. Otherwise the worker could answer its first piece before the
    // test has looked at the queue, and the check that the task is unfinished would prove nothing.
    provider->hold();
    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    auto task = respawn_transcription_task(app_, std::move(rx), provider);
    // 320,000 samples at 16,000 per second make 20 s. The 42 is the chunk's number, which comes
    // back in the dispatch log lines checked below.
    ASSERT_TRUE(tx.send(AudioChunk{tone(320'000), 4.0, 42, 16000}).has_value());  // 20 s
    { auto closing = std::move(tx); }

    // The queue is reported complete while the worker still holds its first piece.
    ASSERT_TRUE(events_->wait_for("transcription-queue-complete", 10s).has_value());
    EXPECT_TRUE(provider->wait_first_call(10s));
    // The worker is blocked inside the provider, so the task cannot have ended. The completion
    // event seen above therefore speaks of queueing, not of finished transcription.
    EXPECT_FALSE(task.is_finished());
    // Nothing else frees the worker; without this call the wait below would run to its limit.
    provider->release();
    ASSERT_TRUE(task.wait_for(TASK_LIMIT));

    const auto sizes = provider->sizes();
    ASSERT_GE(sizes.size(), 2u);
    // The sum shows that cutting neither drops nor repeats samples, while the bounds keep each
    // piece between 3.75 s and 18.75 s. A first piece of 240,000 samples would leave 80,000, and
    // both are in range.
    std::size_t total = 0;
    for (auto n : sizes) {
        EXPECT_GT(n, 60'000u);
        EXPECT_LT(n, 300'000u);
        total += n;
    }
    EXPECT_EQ(total, 320'000u);
    // The first cut may lie 3 s to either side of 15 s, between 192,000 and 288,000 samples. With
    // two pieces the lower bound above is tighter: the second needs more than 60,000 samples, so
    // the first can have at most 259,999.
    EXPECT_NEAR(static_cast<double>(sizes[0]), 240'000.0, 48'000.0);  // cut at a quiet point nearby
    EXPECT_EQ(named("transcription-queue-complete")[0]["total_chunks"], sizes.size());
    EXPECT_EQ(log_count("📥 Dispatching chunk 42 to workers"), sizes.size());
    // Equal to the count for chunk 42 just above, so no piece was dispatched under any other
    // number.
    EXPECT_EQ(log_count("📥 Dispatching chunk"), sizes.size());
    EXPECT_EQ(events_->count("transcript-update"), sizes.size());
    EXPECT_TRUE(logs.contains("✅ Worker 0 completed successfully"));
}

TEST_F(LiveTask, PanickingWorkerShowsAsChunkLoss) {
    auto provider = std::make_shared<ScriptedProvider>();
    // The exception leaves transcribe() on the worker's side, not in the task that feeds it. This
    // is what separates this test from the next one, where the task itself fails.
    provider->fail();
    run(provider, {AudioChunk{tone(16'000), 0.0, 1, 16000}, AudioChunk{tone(16'000), 1.0, 2, 16000}});
    EXPECT_TRUE(logs.contains("❌ Worker 0 panicked: provider exploded"));
    const auto loss = named("transcript-chunk-loss-detected");
    ASSERT_EQ(loss.size(), 1u);
    // Both chunks were queued and neither was completed, because a throwing call does not count as
    // a finished piece. The number lost is checked only from below.
    EXPECT_EQ(loss[0]["chunks_queued"], 2);
    EXPECT_EQ(loss[0]["chunks_completed"], 0);
    EXPECT_GE(loss[0]["chunks_lost"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(loss[0]["message"], "Some transcript chunks may have been lost during shutdown");
    EXPECT_EQ(events_->count("transcription-error"), 0u);  // the task itself ended normally
}

TEST_F(LiveTask, PanicInTheTaskIsReportedOnceAndReleasesTheInput) {
    // A provider named like the local streaming engine but unable to say what it is.
    auto provider = std::make_shared<ScriptedProvider>("r-aro");
    // The sender stays alive to the end of the test and sends nothing. The task must therefore end
    // by its own failure, and the closed state checked last can only come from the receiving side.
    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    auto task = respawn_transcription_task(app_, std::move(rx), provider);
    ASSERT_TRUE(task.wait_for(TASK_LIMIT));
    EXPECT_FALSE(task.join());  // the guard itself ends normally

    ASSERT_EQ(events_->count("transcription-error"), 1u);
    // The same sentence stands in the payload twice, once as plain userMessage and once as the
    // text beside its translation key. Comparing the raw string pins both, along with the key
    // order.
    EXPECT_EQ(events_->events_named("transcription-error")[0].payload,
              R"({"error":"as_any not implemented for this provider",)"
              R"("userMessage":"语音识别已异常停止（录音仍在继续）。请停止录音后重新开始，或切换识别模型。",)"
              R"("actionable":true,"userMessageKey":{"key":"natAsrStoppedAbnormally",)"
              R"("text":"语音识别已异常停止（录音仍在继续）。请停止录音后重新开始，或切换识别模型。","params":{}}})");
    EXPECT_TRUE(logs.contains("❌ 转写任务异常退出（panic/取消）: as_any not implemented for this provider"));
    EXPECT_TRUE(tx.is_closed());  // the pipeline learns that nobody listens any more
}

TEST_F(LiveTask, StreamingProviderThatCannotBeCastFailsEveryPiece) {
    remote(true, "http://127.0.0.1:9", "m-streaming");  // so the worker finds it available
    // Two chunks of one second each, and two errors expected below: the task falls back to chunk
    // mode, where the provider's transcribe() refuses each piece separately.
    run(std::make_shared<UncastableStreaming>(),
        {AudioChunk{tone(16'000), 0.0, 1, 16000}, AudioChunk{tone(16'000), 1.0, 2, 16000}});
    EXPECT_TRUE(logs.contains("远程流式 ASR provider downcast failed — falling back to chunk mode (will fail)"));
    const auto errors = named("transcription-error");
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors)
        EXPECT_EQ(e["error"], "Transcription engine failed: 流式 ASR 应走 run_streaming，不走 transcribe");
    EXPECT_EQ(events_->count("transcript-update"), 0u);
    // A piece answered with an error still counts as processed, so no loss is reported although no
    // text came out. In the test with the throwing provider the completed count stays at 0
    // instead.
    EXPECT_TRUE(logs.contains("🎉 ALL 2 chunks processed successfully - ZERO chunks lost!"));
}

TEST_F(LiveTask, EngineThatCannotBeBuiltIsReportedAndNothingRuns) {
    save_choice("sherpaonnx", "sense-voice");  // no model folder
    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    // The spawn variant takes no provider: it builds the engine from the saved choice, and the
    // missing model folder makes that step fail before any audio is read.
    auto task = spawn_transcription_task(app_, std::move(rx));
    ASSERT_TRUE(task.wait_for(TASK_LIMIT));
    const auto errors = named("transcription-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "Failed to load Sherpa-ONNX model: Model 'sense-voice' not found at " +
                                      models_.string() + ". Download it first.");
    EXPECT_EQ(errors[0]["userMessage"],
              "Recording failed: Unable to initialize speech recognition. Please check your model settings.");
    EXPECT_EQ(errors[0]["actionable"], true);
    // Even an input without audio yields this event once the task runs, so its absence shows that
    // chunk mode was not entered.
    EXPECT_EQ(events_->count("transcription-queue-complete"), 0u);
    EXPECT_TRUE(tx.is_closed());
}

TEST_F(LiveTask, FreshStartResetsWhatARespawnKeepsAndAligns) {
    // These counters are shared by the whole process, so the test sets each of them instead of
    // relying on what earlier tests left. The values differ so that the result shows which one
    // won.
    FLOW_SEQUENCE_COUNTER = 5;
    FLOW_PARAGRAPH_COUNTER = 3;
    X_ASR_SEQUENCE_COUNTER = 9;
    REMOTE_STREAMING_SEQUENCE_COUNTER = 2;
    translation::cache_translation(1, "kept");

    // A respawn lifts all three sequence counters to the highest of them: 5, 9 and 2 become 9. The
    // paragraph counter and the cached translation are left as they were.
    run(std::make_shared<ScriptedProvider>(), {});
    EXPECT_EQ(FLOW_SEQUENCE_COUNTER.load(), 9u);
    EXPECT_EQ(X_ASR_SEQUENCE_COUNTER.load(), 9u);
    EXPECT_EQ(REMOTE_STREAMING_SEQUENCE_COUNTER.load(), 9u);
    EXPECT_EQ(FLOW_PARAGRAPH_COUNTER.load(), 3u);
    EXPECT_EQ(translation::cached_translation(1), "kept");

    auto [tx, rx] = runtime::make_channel<AudioChunk>();
    { auto closing = std::move(tx); }
    // The last argument asks for a fresh start. The channel is already closed, so the call has no
    // audio to wait for and the counters can be read right after it.
    start_transcription(app_, std::move(rx), std::make_shared<ScriptedProvider>(), true);
    EXPECT_EQ(FLOW_SEQUENCE_COUNTER.load(), 0u);
    EXPECT_EQ(FLOW_PARAGRAPH_COUNTER.load(), 0u);
    EXPECT_FALSE(translation::cached_translation(1));
    // Chunk mode enters no streaming path, so their counters stay.
    EXPECT_EQ(X_ASR_SEQUENCE_COUNTER.load(), 9u);
    EXPECT_EQ(REMOTE_STREAMING_SEQUENCE_COUNTER.load(), 9u);
}

// A model switch aligns the counters while the old loop still numbers its lines: no number
// may be handed out twice.
TEST_F(LiveTask, AligningNeverLowersACounterInUse) {
    // If aligning read the maximum and then stored it plainly, numbers could repeat. Say it reads
    // 12 while this counter stands at 10; the main loop takes 10, 11 and 12, the store puts 12
    // back, and 12 is handed out again.
    FLOW_SEQUENCE_COUNTER = 0;
    X_ASR_SEQUENCE_COUNTER = 0;
    REMOTE_STREAMING_SEQUENCE_COUNTER = 0;
    std::atomic<bool> done{false};
    std::thread switches([&] {
        while (!done) {
            // Pushing another counter up gives the alignment a new maximum to carry over, so it
            // keeps writing to the counter that the main thread is using.
            X_ASR_SEQUENCE_COUNTER.fetch_add(1);
            align_streaming_sequence_counters();
        }
    });
    std::vector<std::uint64_t> taken;
    for (int i = 0; i < 200'000; ++i) taken.push_back(FLOW_SEQUENCE_COUNTER.fetch_add(1));
    done = true;
    // Joined before the first ASSERT, because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    switches.join();
    // Strictly rising is enough to exclude duplicates. Gaps are allowed, since aligning may jump
    // the counter forward between two takes.
    for (std::size_t i = 1; i < taken.size(); ++i) ASSERT_LT(taken[i - 1], taken[i]) << i;
}

// Echoes one final line for the first audio frame and closes after the end message.
void answer_first_frame(test::WsPeer& peer) {
    bool answered = false;
    // The loop also ends when read() returns nothing. Binary frames after the first match no
    // branch below and are simply taken in.
    while (auto f = peer.read(10s)) {
        if (f->kind == test::WsFrame::Kind::Binary && !answered) {
            answered = true;
            peer.send_text(R"({"type":"final","text":"远程流式识别到了这句话。"})");
        } else if (f->kind == test::WsFrame::Kind::Text) {
            // A text frame is taken as the client's end message and answered by closing the
            // connection.
            return peer.close();
        } else if (f->kind != test::WsFrame::Kind::Binary) {
            return;
        }
    }
}

TEST_F(LiveTask, EveryEnginePathYieldsTranscriptUpdatesFromTheSavedChoice) {
    add_sense_voice_model();
    add_x_asr_model();
    test::HttpTestServer http;
    http.reply("GET", "/health", {.body = "{}"});
    http.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":"remote words"})"});
    test::WebSocketTestServer ws;
    ws.on_connection(answer_first_frame);

    // One row per engine path: arrange saves the choice and prepares its service or fake runtime,
    // and engine is the name expected in the log line about the engine in use.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string engine;
    };
    const Case cases[] = {
        {"SenseVoice",
         [&] {
             save_choice("sherpaonnx", "sense-voice");
             fake_sherpa::configure({{"offline_default", R"({"text":"本地离线"})"}});
         },
         "Sherpa-ONNX (local)"},
        {"R-ARO",
         [&] {
             save_choice("r-aro", "r-aro-480ms");
             fake_sherpa::configure({{"online_script", json::array({{{"after_samples", 1000},
                                                                     {"result", R"({"text":"本地流式识别。"})"}}})}});
         },
         "r-aro"},
        {"remote HTTP",
         [&] {
             save_choice("remote-qwen3-asr", "qwen3-asr-remote");
             remote(true, http.url(), "asr-http");
         },
         "Remote ASR"},
        {"remote streaming",
         [&] {
             save_choice("remote-qwen3-asr", "qwen3-asr-remote-streaming");
             remote(true, ws.url(), "asr-streaming");
         },
         "Remote ASR Streaming"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, an update left by the previous row would satisfy the wait below, and
        // its log lines could match for the wrong engine.
        events_->clear();
        logs.clear();
        c.arrange();
        // Any value but 0 would do: it makes a counter that was reset distinguishable from one
        // that was left alone.
        X_ASR_SEQUENCE_COUNTER = 7;
        REMOTE_STREAMING_SEQUENCE_COUNTER = 7;
        auto [tx, rx] = runtime::make_channel<AudioChunk>();
        auto task = spawn_transcription_task(app_, std::move(rx));
        // Each chunk is 0.2 s long, so five of them make one second with timestamps 0.0 to 0.8.
        // The first alone has 3,200 samples, more than the 1,000 the scripted local stream needs
        // before it gives text.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(AudioChunk{tone(3200), i * 0.2, static_cast<std::uint64_t>(i), 16000}));
        // The sender is still open here, so the text has to arrive while the input is live and not
        // only as a flush at its end.
        ASSERT_TRUE(events_->wait_for("transcript-update", 20s).has_value());
        { auto closing = std::move(tx); }
        ASSERT_TRUE(task.wait_for(TASK_LIMIT));
        EXPECT_TRUE(logs.contains("Using transcription engine: " + c.engine));
        EXPECT_EQ(events_->count("transcription-error"), 0u);
        // The fresh start zeroes the streaming counter of the path it enters.
        EXPECT_EQ(X_ASR_SEQUENCE_COUNTER.load(), c.engine == "r-aro" ? 0u : 7u);
        EXPECT_EQ(REMOTE_STREAMING_SEQUENCE_COUNTER.load(), c.engine == "Remote ASR Streaming" ? 0u : 7u);
    }
}

// Waits until `done()` holds; false after `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the deadline, so one that already holds returns true without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The stop gives up a task whose service is slow: from then on no piece reaches the service
// and nothing of the task reaches the pages, whichever remote path it runs.
TEST_F(LiveTask, AGivenUpTaskCallsNoServiceAndSendsNothing) {
    test::HttpTestServer http;
    http.reply("GET", "/health", {.body = "{}"});
    // Long enough that only a cancelled request can let the task end in time.
    http.reply("POST", "/v1/audio/transcriptions", {.body = R"({"text":"late words"})", .delay = 600s});
    // Only POST requests carry audio; the health route is served by the same server and must not
    // be counted as a piece.
    auto posts = [&] {
        std::size_t n = 0;
        for (const auto& r : http.requests()) n += r.method == "POST";
        return n;
    };
    test::WebSocketTestServer ws;
    // Held by shared pointer because the connection handler keeps its own copy. This local is
    // destroyed before the server declared above it, and a handler still running then needs a live
    // counter.
    auto frames = std::make_shared<std::atomic<int>>(0);
    ws.on_connection([frames](test::WsPeer& peer) {
        while (auto f = peer.read(30s)) {
            if (f->kind != test::WsFrame::Kind::Binary) return;
            // Counted before the answer goes out, so once an update has reached the page the frame
            // behind it is already in the count.
            ++*frames;
            peer.send_text(R"({"type":"partial","text":"还在听"})");
        }
    });

    // The two functions measure progress on the service's side: one tells when the first piece has
    // arrived, the other how many have. They differ by row because one path sends requests and the
    // other frames.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<bool()> first_piece_arrived;
        std::function<std::size_t()> pieces_seen;
    };
    const Case cases[] = {
        {"remote HTTP",
         [&] {
             save_choice("remote-qwen3-asr", "qwen3-asr-remote");
             remote(true, http.url(), "asr-http");
         },
         [&] { return posts() == 1; }, posts},
        {"remote streaming",
         [&] {
             save_choice("remote-qwen3-asr", "qwen3-asr-remote-streaming");
             remote(true, ws.url(), "asr-streaming");
         },
         [&] { return events_->count("transcript-update") > 0; }, [&] { return std::size_t(frames->load()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto [tx, rx] = runtime::make_channel<AudioChunk>();
        auto task = spawn_transcription_task(app_, std::move(rx));
        ASSERT_TRUE(tx.send(AudioChunk{tone(3200), 0.0, 0, 16000}));
        ASSERT_TRUE(eventually(c.first_piece_arrived));
        const std::size_t seen = c.pieces_seen();

        // The count was taken just before this, while the HTTP request still waits for its reply.
        // The events are cleared only afterwards, so whatever the final check finds was sent after
        // the task was given up.
        task.abandon();
        events_->clear();
        // The results are dropped on purpose: the receiver may already be gone, and both a failed
        // and a successful send are acceptable here.
        for (int i = 1; i < 4; ++i) (void)tx.send(AudioChunk{tone(3200), i * 0.2, static_cast<std::uint64_t>(i), 16000});
        { auto closing = std::move(tx); }
        ASSERT_TRUE(task.wait_for(TASK_LIMIT));
        EXPECT_EQ(c.pieces_seen(), seen);
        // An empty list is stricter than having no updates: neither a completion event nor an
        // error may reach the pages.
        EXPECT_EQ(events_->names(), std::vector<std::string>{});
    }
}

// A switch between two streaming models while lines arrive: the replaced session still closes
// its lines while the new one numbers its own, and no sequence_id is handed out twice.
TEST_F(LiveTask, ASwitchBetweenStreamingModelsWhileLinesArriveNeverRepeatsALineNumber) {
    test::WebSocketTestServer ws;
    auto answered = std::make_shared<std::atomic<int>>(0);
    ws.on_connection([answered](test::WsPeer& peer) {
        while (auto f = peer.read(30s)) {
            if (f->kind == test::WsFrame::Kind::Text) return peer.close();  // the end message
            if (f->kind != test::WsFrame::Kind::Binary) return;
            // One counter serves both connections, so each frame gets its own number and each line
            // its own text. It moves before the two messages are sent, so a waiting speaker knows
            // that the service has the frame, not that the task has handled the lines.
            const int n = ++*answered;
            peer.send_text(json{{"type", "partial"}, {"text", fmt::format("Line {} is still being heard", n)}}.dump());
            peer.send_text(
                json{{"type", "final"}, {"text", fmt::format("Line {} was heard in full by the service.", n)}}.dump());
        }
    });
    save_choice("remote-qwen3-asr", "qwen3-asr-remote-streaming");
    remote(true, ws.url(), "asr-streaming-a");

    // Time and chunk numbers run on across both channels, so the audio after the switch continues
    // the same recording.
    double at = 0.0;
    std::uint64_t chunk_seq = 0;
    // One chunk, then the wait for the service's answer to it.
    auto speak_into = [&](runtime::Sender<AudioChunk>& tx) {
        // Read before sending; read afterwards, a quick answer might already be included and the
        // wait would miss it. The ASSERTs here leave only this lambda, which is why the callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        const int before = answered->load();
        ASSERT_TRUE(tx.send(AudioChunk{tone(3200), at, chunk_seq++, 16000}).has_value());
        at += 0.2;
        ASSERT_TRUE(eventually([&] { return answered->load() > before; }));
    };

    auto [tx_a, rx_a] = runtime::make_channel<AudioChunk>();
    auto task_a = spawn_transcription_task(app_, std::move(rx_a));
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(speak_into(tx_a));

    // The switch: a new task on a new channel while the old one still has audio to answer.
    auto [tx_b, rx_b] = runtime::make_channel<AudioChunk>();
    // A respawn keeps the line numbering going where a fresh start would reset it. The provider is
    // handed over directly and talks to the same server under a second model name, which later
    // tells the two connections apart.
    auto task_b = respawn_transcription_task(
        app_, std::move(rx_b), std::make_shared<RemoteAsrStreamingProvider>(ws.url(), "asr-streaming-b", std::nullopt));
    // Speaking to both tasks in turn keeps both sessions producing lines at once, which is when a
    // shared number could be given out twice.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(speak_into(tx_b));
        ASSERT_NO_FATAL_FAILURE(speak_into(tx_a));
    }
    { auto closing = std::move(tx_a); }
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(speak_into(tx_b));
    { auto closing = std::move(tx_b); }
    ASSERT_TRUE(task_a.wait_for(TASK_LIMIT));
    ASSERT_TRUE(task_b.wait_for(TASK_LIMIT));

    std::vector<std::uint64_t> finals;
    // Only final lines are collected: an update without is_partial counts as partial and is
    // skipped. A missing sequence_id reads as 0, so two of them would show up as a repeat.
    for (const auto& p : named("transcript-update"))
        if (!p.value("is_partial", true)) finals.push_back(p.value("sequence_id", std::uint64_t{0}));
    // One final line per chunk: 3 before the switch, 6 while both tasks run and 3 after the first
    // input closes.
    EXPECT_EQ(finals.size(), 12u);
    std::set<std::uint64_t> distinct(finals.begin(), finals.end());
    EXPECT_EQ(distinct.size(), finals.size()) << json(finals).dump();
    // The first handshake belongs to model a, since its three chunks were answered before the
    // second task was made. The last one must name model b.
    const auto targets = ws.handshakes();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_NE(targets.front().target.find("asr-streaming-a"), std::string::npos) << targets.front().target;
    EXPECT_NE(targets.back().target.find("asr-streaming-b"), std::string::npos) << targets.back().target;
}

}  // namespace
}  // namespace ql::transcription
