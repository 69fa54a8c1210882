// The job's lifecycle through the dispatcher: one job at a time, the merge's exclusion, the
// folder check, the ending events and what a listener of them may do.
#include <gtest/gtest.h>

#include "common/log.h"
#include "shared/recording_flags.h"
#include "retranscription_fixture.h"

namespace ql::retranscription {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Gives each test a folder "m" with one second of silence and its matching row, so a start can
// only be refused for the reason under test.
struct RetranscriptionJob : test::RetranscriptionTest {
    std::filesystem::path dir;
    void SetUp() override {
        RetranscriptionTest::SetUp();
        dir = folder("m");
        add_recording("m", dir);
    }
    // The folder is always that of "m", whatever id is given, so a test can ask for a recording
    // that doesn't exist.
    json start_args(const std::string& id = "m") const {
        return {{"meetingId", id}, {"meetingFolderPath", dir.string()}};
    }
    // Waits up to 10 s (400 * 25 ms) until the engine has been called n times in this test.
    void wait_for_calls(std::size_t n) {
        for (int i = 0; i < 400 && provider->calls().size() < n; ++i) std::this_thread::sleep_for(25ms);
        ASSERT_GE(provider->calls().size(), n);
    }
};

TEST_F(RetranscriptionJob, OneJobAtATime) {
    EXPECT_EQ(err("cancel_retranscription_command"), "No retranscription in progress");
    EXPECT_EQ(ok_json("is_retranscription_in_progress_command"), false);

    test::Gate gate;
    provider->then([&gate](const std::vector<float>&) {
        // Keeps the job inside its engine call, so the slot is surely taken while the second start
        // is tried both as a command and directly.
        gate.opened.wait();
        return transcription::text_result("hello");
    });
    ASSERT_TRUE(start_retranscription(app, request("m", dir), services()));
    wait_for_calls(1);
    EXPECT_EQ(ok_json("is_retranscription_in_progress_command"), true);
    EXPECT_EQ(err("start_retranscription_command", start_args()), "Retranscription already in progress");
    auto again = start_retranscription(app, request("m", dir), services());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Retranscription already in progress");

    gate.open.set_value();
    // The slot must already be free when the ending event is seen, as the two checks after it ask
    // at once and do not wait.
    EXPECT_EQ(wait_end().name, "retranscription-complete");
    EXPECT_EQ(ok_json("is_retranscription_in_progress_command"), false);
    EXPECT_EQ(err("cancel_retranscription_command"), "No retranscription in progress");
}

TEST_F(RetranscriptionJob, ACancelRightAfterTheStartIsKept) {
    // The start must clear an old cancel flag before it returns. If the job did so later in the
    // background, it could wipe out the request made on the next line.
    ASSERT_TRUE(start_retranscription(app, request("m", dir), services()));
    EXPECT_EQ(ok("cancel_retranscription_command"), "null");  // the job is claimed before the reply
    const auto end = wait_end();
    EXPECT_EQ(end.name, "retranscription-cancelled");
    EXPECT_TRUE(provider->calls().empty());
}

TEST_F(RetranscriptionJob, ConcurrentStartsGiveOneJob) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own element without a lock and no
    // element moves. The results are read only after all threads have joined.
    std::vector<test::CallOutcome> outcomes(8);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = test::call(*dispatcher, "start_retranscription_command", start_args()); });
    for (auto& t : threads) t.join();
    int started = 0;
    for (const auto& o : outcomes) {
        if (o.ok) {
            ++started;
            EXPECT_EQ(*o.ok, R"({"meeting_id":"m","message":"Retranscription started"})");
        } else {
            EXPECT_EQ(o.error.value_or(""), "Retranscription already in progress");
        }
    }
    EXPECT_EQ(started, 1);
    // The real pipeline on a silent file.
    const auto end = wait_end();
    // The command uses the default services and not the scripted ones, so the real detector hears
    // the silence. The payload carries the message as plain text and again under a key for
    // translation.
    EXPECT_EQ(end.payload, R"({"meeting_id":"m","error":"No speech detected in audio file",)"
                           R"("errorKey":{"key":"natNoSpeechInFile","text":"No speech detected in audio file","params":{}}})");
    // The job gives its slot back as its last step: from then on its endings are all counted.
    for (int i = 0; i < 400 && is_retranscription_in_progress(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_FALSE(is_retranscription_in_progress());
    // One ending for eight requests shows that the seven refused starts sent no ending event of
    // their own.
    EXPECT_EQ(endings(), 1u);
}

TEST_F(RetranscriptionJob, MergeAndRetranscriptionExcludeEachOther) {
    // The test plays the merge by holding its slot, and both ways of starting a job must be
    // refused with the same words.
    ASSERT_EQ(shared::claim_merge_slot(), shared::SlotClaim::Claimed);
    EXPECT_EQ(err("start_retranscription_command", start_args()), "A merge operation is in progress");
    auto direct = start_retranscription(app, request("m", dir), services());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "A merge operation is in progress");
    shared::release_merge_slot();

    // Either side may win a round, so the race is repeated and the checks accept both winners.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Both threads spin on this flag so that their claims come as close together as possible.
        // The results are plain variables, which is enough because they are read after the joins.
        std::atomic<bool> go{false};
        shared::SlotClaim merge{};
        test::CallOutcome start;
        std::thread a([&] {
            while (!go) std::this_thread::yield();
            merge = shared::claim_merge_slot();
        });
        std::thread b([&] {
            while (!go) std::this_thread::yield();
            start = test::call(*dispatcher, "start_retranscription_command", start_args());
        });
        go = true;
        a.join();
        b.join();
        const bool merge_won = merge == shared::SlotClaim::Claimed;
        // Exactly one side may succeed: this fails if both got their slot and also if neither did.
        EXPECT_NE(merge_won, start.ok.has_value());
        // The next round needs both slots free again. A winning merge is released here by hand,
        // while a winning job frees its own slot, so its ending is awaited.
        if (merge_won) {
            EXPECT_EQ(start.error.value_or(""), "A merge operation is in progress");
            shared::release_merge_slot();
        } else {
            wait_end(endings() + 1);
        }
    }
}

TEST_F(RetranscriptionJob, FolderMustBelongToTheRecording) {
    // A real folder with real audio, so the refusal below must come from the mismatch with the
    // recording and not from a missing path.
    const auto other = folder("other");
    EXPECT_EQ(err("start_retranscription_command", start_args("nope")), "Recording not found: nope");
    EXPECT_EQ(err("start_retranscription_command", {{"meetingId", "m"}, {"meetingFolderPath", other.string()}}),
              "Meeting folder does not match recording m");
    // A refused start must not keep the slot, or later jobs would be turned away.
    EXPECT_EQ(ok_json("is_retranscription_in_progress_command"), false);

    // The same folder written another way is the recording's folder.
    const std::string spelled = (dir.parent_path() / "." / "m").string() + "/";
    // The path reads "<parent>/./m/", so comparing the two paths as plain text would refuse it.
    EXPECT_EQ(ok_json("start_retranscription_command", {{"meetingId", "m"}, {"meetingFolderPath", spelled}})["message"],
              "Retranscription started");
    wait_end();
}

TEST_F(RetranscriptionJob, CompletePayloadAndAStartFromItsListener) {
    segments = {test::speech(16'000, 0), test::speech(16'000, 2'000)};
    // Two jobs with two segments each take four texts. The segments are one second apart and are
    // sent to the engine separately, hence the count of 2 in the payload.
    for (const char* t : {"one", "two", "three", "four"}) provider->then_text(t);
    log::Capture logs;

    // Starts out as an error, so the check on it fails if the listener is never called.
    Result<void> restarted = Error{ErrorKind::Internal, "listener not called"};
    std::atomic<int> heard{0};
    const auto id = runtime::EventBus::global().listen("retranscription-complete", [&](const std::string&) {
        // The second job's completion reaches this listener as well. Without the counter each
        // completion would start another job, without end.
        if (heard++ == 0) {
            shared::IS_RECORDING.store(true);
            // Starting from inside the listener works only if the job has given its slot back
            // before it sends the completion event.
            restarted = start_retranscription(app, request("m", dir), services());
        }
    });
    ASSERT_TRUE(start_retranscription(app, request("m", dir), services()));
    const auto first = wait_end(1);
    const auto second = wait_end(2);
    // Removed only after the second ending, and before the local variables that the listener
    // refers to go out of scope.
    runtime::EventBus::global().unlisten(id);
    shared::IS_RECORDING.store(false);

    ASSERT_EQ(first.name, "retranscription-complete");
    // The elapsed time differs from run to run, so only the text before and after it is compared.
    EXPECT_TRUE(first.payload.starts_with(R"({"duration_seconds":1.0,"elapsed_seconds":)")) << first.payload;
    EXPECT_TRUE(first.payload.ends_with(R"(,"language":null,"meeting_id":"m","segments_count":2,"warnings":[]})"))
        << first.payload;
    EXPECT_TRUE(restarted) << restarted.error().message;
    EXPECT_EQ(second.name, "retranscription-complete");

    EXPECT_TRUE(logs.contains("Batch job complete - Sherpa-ONNX engine remains loaded"));
    // The recording flag was raised in the first job's listener, and a batch that ends during a
    // recording must leave the model loaded.
    EXPECT_TRUE(logs.contains("Skipping model unload after batch: recording in progress"));
    EXPECT_TRUE(logs.contains("📊 离线重识别任务会话: re-"));
}

}  // namespace
}  // namespace ql::retranscription
