// The job's time model as tables, the progress payload's edges and the chunk heartbeat on a
// hand-moved clock.
#include <gtest/gtest.h>

#include "retranscription/progress_events.h"
#include "retranscription/progress_tracker.h"
#include "support/event_capture.h"

namespace ql::retranscription {
namespace {

using namespace std::chrono_literals;
using Opt = std::optional<std::string>;

// The rows are tried in order and the first match wins, so putting the general doubao row above
// the filetrans one would turn 15 s and 0.06 into 3 s and 0.09 for the first case. The remote
// model name counts only once the job is known to be remote: the last case passes "filetrans" with
// neither model nor provider and still gets the local default of 0.5 s and 0.35.
TEST(DurationModel, RowsInOrder) {
    struct Case {
        Opt model, provider;
        const char* remote_model;
        double fixed, rtf;
    };
    // A job becomes remote either through the provider or through the model id. The third row has
    // no provider, yet its qwen3-asr-remote prefix is enough to reach the remote table.
    const Case cases[] = {
        {"m", "remote", "doubao-filetrans", 15, 0.06},  // both words: the filetrans row wins
        {std::nullopt, "remote", "doubao-v2", 3, 0.09},
        {"qwen3-asr-remote-x", std::nullopt, "deepgram-nova", 1.5, 0.025},
        {std::nullopt, "remote", "mimo-asr", 5, 0.05},
        {std::nullopt, "remote", "", 5, 0.3},
        {"r-aro-480ms", std::nullopt, "doubao", 0.3, 0.03},
        {"r-aro-480ms", "Remote", "doubao", 0.3, 0.03},   // only "remote" exactly is remote
        {" r-aro-480ms", std::nullopt, "", 0.5, 0.35},   // the local rows test the id untrimmed
        {std::nullopt, std::nullopt, "filetrans", 0.5, 0.35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model.value_or("(none)") + " / " + c.provider.value_or("(none)") + " / " + c.remote_model);
        const auto m = duration_model(c.model, c.provider, c.remote_model);
        EXPECT_DOUBLE_EQ(m.fixed_seconds, c.fixed);
        EXPECT_DOUBLE_EQ(m.rtf, c.rtf);
    }
}

TEST(ProgressEstimate, PercentByStage) {
    // Of 100 s of audio, 80 s are assumed to be speech, so the transcribing share is 0.5 + 80 ×
    // 0.35 = 28.5 s. Setting 40 s as processed puts the job exactly half way through that share.
    ProgressEstimates halfway = ProgressEstimates::initial(100, 0.35, 0.5);
    halfway.processed_speech = 40;  // of 80
    ProgressEstimates zero_total = ProgressEstimates::initial(0, 0, 0);
    // A zero duration alone does not empty the estimate, because decoding, voice detection and
    // saving keep minimum times. They are cleared by hand to make the total zero, where dividing
    // by the total is impossible and fixed stage weights take over.
    zero_total.decode = zero_total.vad = zero_total.save = 0;

    struct Case {
        const char* name;
        ProgressEstimates e;
        const char* stage;
        double fraction;
        std::uint32_t percent;
    };
    // The percentage is the time of the finished stages plus the finished part of the current one,
    // divided by T and cut down to a whole number. With T = 30.55, half of decoding is 0.55 /
    // 30.55 = 1.8 %, shown as 1, and the start of saving is 30.25 / 30.55 = 99.02 %, shown as 99.
    const auto d100 = ProgressEstimates::initial(100, 0.35, 0.5);  // T = 1.1 + 0.65 + 28.5 + 0.3
    const auto d0 = ProgressEstimates::initial(0, 0.35, 0.5);      // T = 0.5 + 0.15 + 0.5 + 0.3
    // Within transcribing, the fraction applies only to the speech not yet processed. With half
    // processed and a fraction of 0.5, the stage is 0.75 done: (1.75 + 0.75 × 28.5) / 30.55 = 75.7
    // %, shown as 75. A stage name that is not known gives 0 rather than an error.
    const Case cases[] = {
        {"decoding half", d100, "decoding", 0.5, 1},
        {"decoding done", d100, "decoding", 1.0, 3},
        {"fraction above 1 is clamped", d100, "decoding", 2.0, 3},
        {"fraction below 0 is clamped", d100, "vad", -1.0, 3},
        {"vad done", d100, "vad", 1.0, 5},
        {"transcribing half, nothing processed", d100, "transcribing", 0.5, 52},
        {"half the speech processed", halfway, "transcribing", 0.0, 52},
        {"half processed, half of the rest", halfway, "transcribing", 0.5, 75},
        {"saving start", d100, "saving", 0.0, 99},
        {"saving done", d100, "saving", 1.0, 100},
        {"complete ignores the fraction", d100, "complete", 0.0, 100},
        {"unknown stage", d100, "uploading", 0.5, 0},
        {"D = 0 decoding", d0, "decoding", 1.0, 34},
        {"D = 0 vad", d0, "vad", 1.0, 44},
        {"D = 0 transcribing, no speech total", d0, "transcribing", 0.5, 62},
        {"D = 0 saving", d0, "saving", 0.0, 79},
        {"no estimate at all: fixed weights", zero_total, "decoding", 0.5, 2},
        {"no estimate at all: saving", zero_total, "saving", 0.5, 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_for_stage(c.e, c.stage, c.fraction), c.percent);
    }
}

TEST(ProgressEstimate, RemainingByStage) {
    ProgressEstimates measured = ProgressEstimates::initial(100, 0.35, 0.5);
    // The leading 0.9 shows whether the window is kept: the last five factors give 0.1, while a
    // mean over all six would be about 0.23 and stretch the remaining time.
    measured.rtf_history = {0.9, 0.1, 0.1, 0.1, 0.1, 0.1};  // only the last five count
    measured.processed_speech = 30;

    struct Case {
        const char* name;
        ProgressEstimates e;
        const char* stage;
        double fraction;
        double seconds;
    };
    const auto d100 = ProgressEstimates::initial(100, 0.35, 0.5);
    const auto d0 = ProgressEstimates::initial(0, 0.35, 0.5);
    // Transcribing ignores the fraction here and counts the speech left. With 30 of 80 s processed
    // and a measured factor of 0.1, that is 50 × 0.1 = 5 s plus 0.3 s for saving. The fixed 0.5 s
    // is added only in this stage and only until a chunk has been measured, which is why the
    // decoding and vad rows use 28 and not 28.5.
    const Case cases[] = {
        {"decoding half", d100, "decoding", 0.5, 0.55 + 0.65 + 28 + 0.3},
        {"vad start", d100, "vad", 0.0, 0.65 + 28 + 0.3},
        {"transcribing before any chunk: overhead once", d100, "transcribing", 0.7, 28 + 0.5 + 0.3},
        {"transcribing with measured factors", measured, "transcribing", 0.2, 50 * 0.1 + 0.3},
        {"saving half", d100, "saving", 0.5, 0.15},
        {"complete", d100, "complete", 0.5, 0},
        {"unknown", d100, "x", 0.5, 0},
        {"D = 0 decoding", d0, "decoding", 0.0, 0.5 + 0.15 + 0.3},
        {"D = 0 transcribing", d0, "transcribing", 0.0, 0.5 + 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected values are sums of decimal fractions that doubles cannot hold exactly, so
        // they are compared within a small tolerance.
        EXPECT_NEAR(remaining_for_stage(c.e, c.stage, c.fraction), c.seconds, 1e-9);
    }
}

TEST(ProgressTracker, MeasuredTimesReplaceEstimates) {
    runtime::ManualClock clock;
    // The start time is handed in separately from the clock, and elapsed time is the clock's
    // present reading minus that start.
    ProgressTracker t(clock.now(), 100, 0.35, 0.5, clock);
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(t.elapsed_secs(), 1.5);

    // A measured decode time has a floor of 0.1 s, so 0.01 comes back as 0.1, while the 2.0 s for
    // voice detection lies above any such limit and is kept.
    t.set_decode_seconds(0.01);
    t.set_vad_seconds(2.0);
    t.set_total_speech_seconds(-1);  // taken as given
    t.record_chunk(0.05, 1.0);       // audio below 0.1 s counts as 0.1 s
    const auto e = t.snapshot();
    EXPECT_DOUBLE_EQ(e.decode, 0.1);
    EXPECT_DOUBLE_EQ(e.vad, 2.0);
    EXPECT_DOUBLE_EQ(e.total_speech, -1);
    // One second spent on 0.05 s of audio gives 1.0 / 0.1 = 10, not 20, so a tiny chunk cannot
    // blow up the factor. The processed speech still grows by the true 0.05 s.
    EXPECT_EQ(e.rtf_history, std::vector<double>{10.0});
    EXPECT_DOUBLE_EQ(e.processed_speech, 0.05);

    // The expected time of a chunk is the fixed part plus length times the initial factor: 0.5 +
    // 10 × 0.35 = 4 s. The factor of 10 just recorded plays no part, or ten seconds of audio would
    // be expected to take far longer.
    EXPECT_DOUBLE_EQ(t.expected_chunk_seconds(1), 1.0);  // 0.85 raised to 1
    EXPECT_DOUBLE_EQ(t.expected_chunk_seconds(10), 4.0);
}

TEST(ProgressEvents, PayloadEdges) {
    runtime::EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    runtime::ManualClock clock;
    // A duration of 0 leaves only the minimum stage times, which keeps the remaining time of the
    // decoding event easy to work out: 0.5 + 0.15 + 0.3 = 0.95.
    JobEvents job{bus, "m", std::make_shared<ProgressTracker>(clock.now(), 0, 0.35, 0.5, clock)};
    clock.advance(2s);

    emit_retranscription_progress(job, "complete", 0.0, "done");
    emit_retranscription_progress(job, "saving", 1.0, "files", 3, 1);  // nothing left: null
    emit_retranscription_progress(job, "decoding", 0.0, "start");
    emit_retranscription_partial(job, 1, 3, "你好", 10000, 12500.5);

    const auto events = cap->events();
    ASSERT_EQ(events.size(), 4u);
    // The payload is compared as raw text, so the order of the keys, the ".0" on whole seconds and
    // the explicit nulls are all part of what is checked. Chunk counts that were not passed appear
    // as null and are not left out.
    EXPECT_EQ(events[0].payload,
              R"({"meeting_id":"m","stage":"complete","progress_percentage":100,"message":"done",)"
              R"("elapsed_seconds":2.0,"estimated_remaining_seconds":null,"chunks_total":null,"chunks_processed":null})");
    EXPECT_EQ(events[1].payload,
              R"({"meeting_id":"m","stage":"saving","progress_percentage":100,"message":"files",)"
              R"("elapsed_seconds":2.0,"estimated_remaining_seconds":null,"chunks_total":3,"chunks_processed":1})");
    EXPECT_EQ(events[2].json()["estimated_remaining_seconds"], 0.95);
    EXPECT_EQ(events[3].name, "retranscription-partial");
    EXPECT_EQ(events[3].payload,
              R"({"meeting_id":"m","chunk_index":1,"chunks_total":3,"text":"你好","start_ms":10000.0,"end_ms":12500.5})");
}

TEST(ChunkHeartbeat, FractionAndMessage) {
    struct Case {
        double waited, expected, fraction;
    };
    // Up to the expected time the fraction rises in a straight line to 0.95, so 2 of 4 s gives
    // 0.475. Beyond it the rows fit 0.95 + 0.04 × (1 − e^−x), where x is the overrun divided by
    // the expected time: at 8 of 4 s, x is 1 and the result 0.97528.
    const Case cases[] = {{0, 4, 0}, {2, 4, 0.475}, {4, 4, 0.95}, {8, 4, 0.97528}, {40, 4, 0.99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waited);
        EXPECT_NEAR(heartbeat_fraction(c.waited, c.expected), c.fraction, 5e-5);
    }
    // The table's tolerance would also accept 0.99 itself, so this separate check holds the curve
    // strictly below its ceiling.
    EXPECT_LT(heartbeat_fraction(40, 4), 0.99);
    // The chunk index counts from 0 and is shown counting from 1. The waited time is rounded to
    // the nearest second, so 2.4 becomes 2 and 61.6 becomes 62.
    EXPECT_EQ(heartbeat_message("本地识别中", 0, 3, 2.4), "本地识别中（第 1/3 段 · 已等待 2s）");
    EXPECT_EQ(heartbeat_message("R-ARO 识别中", 4, 5, 61.6), "R-ARO 识别中（第 5/5 段 · 已等待 62s）");
}

TEST(ChunkHeartbeat, TicksAtOnceThenEveryPeriodUntilStopped) {
    runtime::EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    runtime::ManualClock clock;
    JobEvents job{bus, "m", std::make_shared<ProgressTracker>(clock.now(), 100, 0.35, 0.5, clock)};
    {
        ChunkHeartbeat beat(job, 1, 3, 10.0, "云端识别中");  // expected 0.5 + 3.5 = 4 s
        // The first tick must be captured before the clock moves, because its message is checked
        // below to say 0 s. The 5 s limit here is real waiting time, apart from the hand-moved
        // clock.
        ASSERT_TRUE(cap->wait_for("retranscription-progress", 5s, 1));
        clock.advance(2s);  // five periods late: delivered in a burst
        ASSERT_TRUE(cap->wait_for("retranscription-progress", 5s, 6));
        beat.stop();
    }
    // Time that passes after stop must add no tick, so the count of six is taken only after this
    // further advance.
    clock.advance(5s);
    const auto events = cap->events();
    ASSERT_EQ(events.size(), 6u);
    const auto first = events[0].json();
    EXPECT_EQ(first["stage"], "transcribing");
    EXPECT_EQ(first["message"], "云端识别中（第 2/3 段 · 已等待 0s）");
    EXPECT_EQ(first["chunks_total"], 3);
    EXPECT_EQ(first["chunks_processed"], 1);
    EXPECT_EQ(events[5].json()["message"], "云端识别中（第 2/3 段 · 已等待 2s）");
    // Waiting on a part moves no percentage: only parts that came back count.
    for (const auto& e : events) EXPECT_EQ(e.json()["progress_percentage"], first["progress_percentage"]);
}

// A single part waited on far past its expected time: the percentage still says none is done.
TEST(ChunkHeartbeat, ALongWaitIsNotShownAsAlmostDone) {
    runtime::EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);
    runtime::ManualClock clock;
    // The tracker is held outside the job as well, so the test can ask it for the percentage that
    // belongs to no finished chunk.
    auto tracker = std::make_shared<ProgressTracker>(clock.now(), 100, 0.35, 0.5, clock);
    JobEvents job{bus, "m", tracker};
    {
        ChunkHeartbeat beat(job, 0, 1, 10.0, "云端识别中", 1s);  // expected 4 s
        ASSERT_TRUE(cap->wait_for("retranscription-progress", 5s, 1));
        clock.advance(40s);
        // One tick at once plus one for each of the 40 periods of 1 s makes 41.
        ASSERT_TRUE(cap->wait_for("retranscription-progress", 5s, 41));
        beat.stop();
    }
    const auto last = cap->events().back().json();
    EXPECT_EQ(last["chunks_processed"], 0);
    EXPECT_EQ(last["message"], "云端识别中（第 1/1 段 · 已等待 40s）");
    // Ten times the expected time gives a heartbeat fraction close to 0.99. Fed into the
    // percentage it would show about 98, whereas a fraction of 0 gives 1.75 / 30.55, shown as 5.
    EXPECT_EQ(last["progress_percentage"], tracker->percent_for_stage("transcribing", 0.0));
    EXPECT_LT(last["progress_percentage"].get<int>(), 50);
}

}  // namespace
}  // namespace ql::retranscription
