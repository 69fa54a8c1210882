// The transcription worker with the offline recogniser over the fake runtime (and, for
// the error kinds no local engine produces, a provider that answers a fixed outcome).
#include <thread>

#include <gtest/gtest.h>

#include "asr_fixture.h"
#include "transcription/sherpa_onnx_engine.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/transcription_worker.h"

namespace {

namespace fake = ql::fake_sherpa;
using namespace ql::transcription;
using ql::audio::AudioChunk;

// Answers every piece with one outcome; for the error kinds only remote engines give.
class FixedProvider : public TranscriptionProvider {
public:
    // The default leaves the provider ready, so a test passes false only to exercise the path
    // where the worker must not ask it at all.
    explicit FixedProvider(TranscribeOutcome outcome, bool available = true)
        : outcome_(std::move(outcome)), available_(available) {}
    // Samples and language are ignored and the stored outcome is copied out, so one instance can
    // answer several pieces the same way.
    TranscribeOutcome transcribe(std::vector<float>, std::optional<std::string>) override { return outcome_; }
    bool is_available() override { return available_; }
    std::string current_model() override { return "fixed"; }
    std::string_view name() const override { return "Fixed"; }

private:
    TranscribeOutcome outcome_;
    bool available_;
};

// Fixture in which each call of run() is a complete worker life. When it returns the thread has
// been joined, so events_ and completed_ can be read without waiting.
class Worker : public ql::test::AsrTest {
protected:
    std::shared_ptr<TranscriptionProvider> offline_provider() {
        const auto dir = home_.home() / "sv";
        ql::test::make_sense_voice_dir(dir);
        auto engine = create_sense_voice_recognizer(dir, "sense-voice");
        EXPECT_TRUE(engine);
        return std::make_shared<SherpaOnnxProvider>(*engine);
    }
    // Queues the pieces, closes the channel and runs the worker to its end.
    void run(std::shared_ptr<TranscriptionProvider> provider, std::vector<AudioChunk> pieces) {
        // The pieces are all queued before the thread starts. This makes the totals in the
        // progress events predictable: with one piece the worker sees one queued, whatever the
        // thread timing.
        auto [tx, rx] = ql::runtime::make_channel<AudioChunk>();
        WorkerContext ctx;
        ctx.app = &ql::test::test_app();
        ctx.provider = std::move(provider);
        ctx.work = std::move(rx);
        // The counter is shared, and this copy is taken before ctx is moved into the thread;
        // afterwards ctx no longer holds it, while the test still has to read the final count.
        completed_ = ctx.chunks_completed;
        for (auto& p : pieces) {
            // Progress events report this number as chunks_queued, so it has to be kept in step
            // with the sends by hand.
            ctx.chunks_queued->fetch_add(1);
            ASSERT_TRUE(tx.send(std::move(p)));
        }
        ctx.input_finished->store(true);
        std::thread worker([ctx = std::move(ctx)]() mutable { transcription_worker(std::move(ctx)); });
        { auto closing = std::move(tx); }
        // The sender was moved into the block above and destroyed at its brace, so the channel is
        // already closed here. A sender kept alive across the join could leave the worker waiting
        // for another piece.
        worker.join();
    }
    // Event names in the order they were sent. Loading events are dropped so that tests can
    // compare the whole sequence exactly, whichever provider is used.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& n : events_->names())
            if (n != "model-loading") out.push_back(n);
        return out;
    }
    // Belongs to the latest run only: every run builds a new context, so the count does not add up
    // across runs.
    std::shared_ptr<std::atomic<std::uint64_t>> completed_;
};

TEST_F(Worker, PieceAt48kHzGoesToTheProviderAt16kHzWithTimesFromTheReceivedPiece) {
    // This flag outlives a single worker, so it is reset here; left set by an earlier test, it
    // would suppress the first event expected below.
    SPEECH_DETECTED_EMITTED = false;
    fake::configure({{"offline_results", {R"({"text":"  hello world "})"}}});
    // 48,000 samples at 48 kHz last one second, so a piece that starts at 3.0 must end at 4.0.
    run(offline_provider(), {AudioChunk{std::vector<float>(48'000, 0.1f), 3.0, 20, 48000}});

    const auto decodes = fake::state()["offline_decodes"];
    ASSERT_EQ(decodes.size(), 1u);
    // One second at 16 kHz: 48,000 * 16,000 / 48,000 = 16,000 samples. The times below still
    // follow the piece as it was received.
    EXPECT_EQ(decodes[0][0]["count"], 16'000);
    EXPECT_EQ(decodes[0][0]["rate"], 16000);

    EXPECT_EQ(names(), (std::vector<std::string>{"speech-detected", "transcript-update", "transcription-progress"}));
    const auto update = events_->events_named("transcript-update").at(0).json();
    EXPECT_EQ(update["text"], "hello world");
    EXPECT_EQ(update["source"], "Audio");
    EXPECT_EQ(update["chunk_start_time"], 3.0);
    EXPECT_EQ(update["audio_start_time"], 3.0);
    EXPECT_EQ(update["audio_end_time"], 4.0);
    EXPECT_EQ(update["duration"], 1.0);
    EXPECT_EQ(update["confidence"], 0.9);
    EXPECT_EQ(update["is_partial"], false);
    EXPECT_TRUE(update["paragraph_id"].is_null());
    // Only the length is compared, because the value changes from run to run.
    EXPECT_EQ(update["timestamp"].get<std::string>().size(), 8u);
    EXPECT_EQ(events_->events_named("speech-detected").at(0).payload, R"({"message":"Speech activity detected"})");
    EXPECT_EQ(events_->events_named("transcription-progress").at(0).payload,
              R"({"worker_id":0,"chunks_completed":1,"chunks_queued":1,"progress_percentage":100,)"
              R"x("message":"Worker 0 processing... (1/1)"})x");
}

TEST_F(Worker, BlankResultSendsProgressOnlyAndSequenceIdsRiseAcrossRuns) {
    SPEECH_DETECTED_EMITTED = false;
    fake::configure({{"offline_results", {R"({"text":"   "})", R"({"text":"one"})", R"({"text":"two"})",
                                          R"({"text":"three"})"}}});
    // Both runs share one provider, and the scripted results are used up in order: piece 1 gets
    // the blank text, 2 gets "one", 3 gets "two" and 4 gets "three".
    auto provider = offline_provider();
    const auto piece = [](std::uint64_t id) { return AudioChunk{std::vector<float>(16'000, 0.1f), 0.0, id, 16000}; };
    run(provider, {piece(1), piece(2)});
    run(provider, {piece(3), piece(4)});

    // The first run sets the flag and the second run finds it set, so two workers together
    // announce speech once. Progress is still sent for all four pieces, the blank one included.
    EXPECT_EQ(events_->count("speech-detected"), 1u);
    EXPECT_EQ(events_->count("transcription-progress"), 4u);
    const auto updates = events_->events_named("transcript-update");
    ASSERT_EQ(updates.size(), 3u);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const auto seq = updates[i].json()["sequence_id"].get<std::uint64_t>();
        // The first id has no predecessor and its value depends on what ran before in this
        // process, so only the order is checked.
        if (i > 0) {
            EXPECT_GT(seq, last);
        }
        last = seq;
    }
    // The blank line used a number too.
    EXPECT_EQ(updates[0].json()["sequence_id"].get<std::uint64_t>() + 1, updates[1].json()["sequence_id"].get<std::uint64_t>());
}

TEST_F(Worker, ErrorKindsDecideWhatIsSent) {
    struct Case {
        const char* name;
        ql::shared::TranscriptionError error;
        std::vector<std::string> events;
    };
    // The first two kinds send the error alone; the other two add a warning and a progress event.
    // In all four the piece still counts as completed.
    const Case cases[] = {
        {"no model", no_model_loaded(), {"transcription-error"}},
        {"too short", audio_too_short(10, 1600), {"transcription-error"}},
        {"engine failed", engine_failed("boom"), {"transcription-error", "transcription-warning", "transcription-progress"}},
        {"language", {ql::shared::TranscriptionError::UnsupportedLanguage{"xx"}},
         {"transcription-error", "transcription-warning", "transcription-progress"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so events of the previous case must go before the exact
        // comparison.
        events_->clear();
        run(std::make_shared<FixedProvider>(c.error), {AudioChunk{std::vector<float>(1600, 0.1f), 0.0, 1, 16000}});
        EXPECT_EQ(names(), c.events);
        EXPECT_EQ(completed_->load(), 1u);
        const auto error = events_->events_named("transcription-error").at(0).json();
        EXPECT_EQ(error["error"], c.error.to_string());
        EXPECT_EQ(error["userMessage"], "Transcription failed: " + c.error.to_string());
        EXPECT_EQ(error["actionable"], false);
        // The page translates both layers by their keys.
        EXPECT_EQ(error["userMessageKey"]["key"], "natTranscriptionFailed");
        // The translated message nests the error's own key object as its parameter, so the two
        // must be identical.
        EXPECT_EQ(error["userMessageKey"]["params"]["error"], error["errorKey"]);
        EXPECT_EQ(error["errorKey"]["text"], c.error.to_string());
        EXPECT_TRUE(error["errorKey"]["key"].get<std::string>().starts_with("nat"));
    }
    // The last case left its events in place, so this reads the warning for language "xx". Its
    // payload is a bare JSON string, not an object.
    EXPECT_EQ(events_->events_named("transcription-warning").at(0).payload,
              R"("Language 'xx' is not supported by this provider")");
}

TEST_F(Worker, UnreadyProviderAndEmptyPiecesAreCountedWithoutEvents) {
    // The provider would answer "x" if asked, so the absence of events shows that readiness is
    // checked first.
    run(std::make_shared<FixedProvider>(text_result("x"), false),
        {AudioChunk{std::vector<float>(1600, 0.1f), 0.0, 1, 16000}});
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(completed_->load(), 1u);

    // Here the provider is ready but the piece holds no samples; it is dropped silently and still
    // counted.
    run(std::make_shared<FixedProvider>(text_result("x")), {AudioChunk{{}, 0.0, 2, 48000}});
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(completed_->load(), 1u);
}

TEST(SplitLongChunk, FifteenSecondsStayWholeLongerChunksShareTheirId) {
    // 15 s * 16,000 samples/s = 240,000, the largest chunk that stays whole.
    const AudioChunk exact{std::vector<float>(240'000, 0.1f), 2.0, 7, 16000};
    auto whole = split_long_chunk(exact);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].data.size(), 240'000u);
    EXPECT_EQ(whole[0].timestamp, 2.0);

    std::vector<float> samples(240'001);
    // One sample over the limit. The square wave has a period of 100 samples and a constant level
    // of 0.3, so there is no quiet stretch to split at.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 100 < 50) ? 0.3f : -0.3f;
    auto parts = split_long_chunk({samples, 2.0, 7, 16000});
    ASSERT_GE(parts.size(), 2u);
    std::size_t total = 0;
    // Starts below any expected time so that the first part, at 2.0, passes the rising check.
    double previous = -1.0;
    for (const auto& p : parts) {
        EXPECT_EQ(p.chunk_id, 7u);
        EXPECT_EQ(p.sample_rate, 16000u);
        EXPECT_GT(p.timestamp, previous);
        previous = p.timestamp;
        total += p.data.size();
    }
    EXPECT_EQ(parts[0].timestamp, 2.0);
    // The parts add up to the input length, so splitting neither drops samples nor counts any
    // twice.
    EXPECT_EQ(total, 240'001u);

    // A short chunk is not split but is still brought to 16 kHz: one second goes from 48,000 to
    // 16,000 samples.
    auto resampled = split_long_chunk({std::vector<float>(48'000, 0.1f), 1.0, 3, 48000});
    ASSERT_EQ(resampled.size(), 1u);
    EXPECT_EQ(resampled[0].data.size(), 16'000u);
    EXPECT_EQ(resampled[0].sample_rate, 16000u);
}

}  // namespace
