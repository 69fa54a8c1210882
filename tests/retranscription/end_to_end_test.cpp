// Spoken audio imported as a recording and retranscribed through the dispatcher, as the
// history page drives it: with the local recogniser (the fake runtime behind the real loader)
// and with the remote service (a loopback HTTP server answering with utterances).
#include <gtest/gtest.h>

#include <fstream>

#include "shared/remote_switch.h"
#include "audio_files/audio_fixture.h"
#include "database/repositories/transcript_segment.h"
#include "fake_sherpa_control.h"
#include "retranscription_fixture.h"
#include "support/http_test_server.h"
#include "model_download/models_directory.h"
#include "shared/remote_service.h"

namespace ql::retranscription {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Every test begins with one finished import: speech is synthesised, encoded as MP3 and sent
// through the import command, after which id and meeting identify the recording to work on.
struct RetranscriptionEndToEnd : test::RetranscriptionTest {
    test::TempDir src{"ql-retr-e2e"};
    std::string id;
    fs::path meeting;

    void SetUp() override {
        RetranscriptionTest::SetUp();
        fake_sherpa::use_fake_runtime();
        fake_sherpa::reset();
        // Two sentences 2.5 s apart after 3 s of silence, as an mp3.
        const auto wav = src / "talk.wav";
        // The -m switch makes espeak-ng interpret the markup, so the break becomes a pause that
        // separates the sentences instead of being read out.
        auto spoken = platform::process::run_child(
            {"/usr/bin/espeak-ng",
             {"-m", "-w", wav.string(),
              "<speak>The budget review starts now.<break time=\"2500ms\"/>"
              "Please send your numbers by Friday.</speak>"}});
        ASSERT_TRUE(spoken && spoken->success());
        // adelay shifts all channels by 3000 ms, which lets the remote test tell times in the
        // recording from times within a chunk.
        ASSERT_TRUE(test::ffmpeg_make(src / "talk.mp3", {"-i", wav.string(), "-af", "adelay=3000:all=1", "-ar", "44100"}));
        ASSERT_EQ(ok_json("start_import_audio_command", {{"sourcePath", (src / "talk.mp3").string()}, {"title", "Talk"}}),
                  json({{"message", "Import started"}}));
        // The command answers as soon as the import has started, so the recording's id is known
        // only from this event.
        auto done = events->wait_for("import-complete", 60s);
        ASSERT_TRUE(done);
        id = json::parse(*done)["meeting_id"];
        meeting = database::RecordingRepository::get(pool(), id).value().value().folder_path.value();
        // Drops the import's events, so that later waits and counts see only the retranscription.
        events->clear();
    }
    // Keys in extra are added to the two fixed arguments and replace them where the names match.
    json start(json extra = json::object()) {
        json args{{"meetingId", id}, {"meetingFolderPath", meeting.string()}};
        args.update(extra);
        return ok_json("start_retranscription_command", args);
    }
    std::vector<database::TranscriptSegmentRow> offline_rows() {
        std::vector<database::TranscriptSegmentRow> out;
        // Kept in a named variable because the loop iterates over a reference into it; a temporary
        // result would be gone before the first pass.
        auto all = database::TranscriptSegmentRepository::list_for_recording(pool(), id);
        for (auto& r : all.value())
            if (r.source == "offline_asr") out.push_back(r);
        return out;
    }
};

TEST_F(RetranscriptionEndToEnd, LocalRecogniser) {
    const auto models = home.home() / "models";
    ASSERT_TRUE(model_download::set_models_directory_custom(models.string()));
    fs::create_directories(models / "sense-voice");
    // The two model files only have to exist: the fake runtime supplies the text, whatever they
    // contain.
    std::ofstream(models / "sense-voice" / "model.onnx") << "placeholder";
    std::ofstream(models / "sense-voice" / "tokens.txt") << "placeholder";
    fake_sherpa::configure({{"offline_default", R"({"text":"recognised words"})"}});

    EXPECT_EQ(start({{"language", "en"}}), json({{"meeting_id", id}, {"message", "Retranscription started"}}));
    const auto end = wait_end();
    ASSERT_EQ(end.name, "retranscription-complete") << end.payload;

    std::vector<std::string> stages;
    std::uint64_t chunks = 0;
    for (const auto& e : events->events_named("retranscription-progress")) {
        const auto p = e.json();
        // Consecutive events of one stage collapse into a single entry, so the check is about the
        // order of stages, not the number of events. A stage that came back later would appear
        // twice.
        if (stages.empty() || stages.back() != p["stage"]) stages.push_back(p["stage"]);
        // Not every event carries a numeric total, so the last number seen is kept.
        if (p["chunks_total"].is_number()) chunks = p["chunks_total"];
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"decoding", "vad", "transcribing", "saving", "complete"}));
    EXPECT_EQ(chunks, 2u);  // one per sentence
    // The progress total, the partial events, the reported segment count and the stored rows must
    // all agree, here at 2.
    EXPECT_EQ(events->count("retranscription-partial"), chunks);
    EXPECT_EQ(json::parse(end.payload)["segments_count"], chunks);

    const auto rows = offline_rows();
    ASSERT_EQ(rows.size(), chunks);
    EXPECT_EQ(rows[0].text, "recognised words");
    // The pause between the sentences has to survive as a gap between the rows.
    EXPECT_LT(rows[0].end_ms.value(), rows[1].start_ms);
    EXPECT_EQ(database::RecordingRepository::get(pool(), id).value()->status, "completed");
    EXPECT_TRUE(fs::exists(meeting / "transcripts_offline.json"));
    std::ifstream in(meeting / "metadata.json");
    const auto meta = json::parse(in);
    EXPECT_EQ(meta["source"], "offline_asr");
    EXPECT_EQ(meta["retranscribed_model"], "sense-voice");
}

TEST_F(RetranscriptionEndToEnd, RemoteService) {
    test::HttpTestServer server;
    // One reply holds two utterances whose times count from the start of the uploaded chunk.
    server.reply("POST", "/v1/audio/transcriptions",
                 {.body = R"({"text":"alpha beta","utterances":[)"
                          R"({"text":"alpha","start_ms":0,"end_ms":500,"speaker":"S1"},)"
                          R"({"text":"beta","start_ms":600,"end_ms":900,"speaker":"S2"}]})"});
    shared::remote_enabled_flag().store(true);
    shared::set_remote_endpoint(server.url());
    ASSERT_TRUE(shared::set_remote_model_choice({.asr_offline = "file-asr"}));

    start({{"provider", "remote"}});
    const auto end = wait_end();
    // Restored after the job has ended, since it needs the endpoint, but before the assertion,
    // since a failing ASSERT leaves the function and would keep the remote settings for later
    // tests.
    shared::set_remote_endpoint("");
    shared::remote_enabled_flag().store(false);
    ASSERT_EQ(end.name, "retranscription-complete") << end.payload;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);  // both sentences in one merged chunk
    EXPECT_TRUE(requests[0].header("x-zel-session").value_or("").starts_with("re-"));
    EXPECT_EQ(requests[0].parts[0].data, "file-asr");

    const auto partial = events->events_named("retranscription-partial");
    ASSERT_EQ(partial.size(), 1u);
    const double chunk_start = partial[0].json()["start_ms"];
    // Speech starts about 3 s in, so the limit of 2 s leaves room for a chunk that begins slightly
    // before it.
    EXPECT_GT(chunk_start, 2'000.0);  // times are the recording's, not the chunk's
    const auto rows = offline_rows();
    // One row per utterance, although only one chunk was sent.
    ASSERT_EQ(rows.size(), 2u);
    // Each row's time is the chunk's start plus the utterance's offset: a chunk at 2900 ms would
    // give rows starting at 2900 and 3500, the first ending at 3400. The tolerance of 1 ms covers
    // rounding to the stored value.
    EXPECT_NEAR(static_cast<double>(rows[0].start_ms), chunk_start, 1.0);
    EXPECT_NEAR(static_cast<double>(rows[0].end_ms.value()), chunk_start + 500, 1.0);
    EXPECT_NEAR(static_cast<double>(rows[1].start_ms), chunk_start + 600, 1.0);
    EXPECT_EQ(rows[1].speaker, "S2");
}

}  // namespace
}  // namespace ql::retranscription
