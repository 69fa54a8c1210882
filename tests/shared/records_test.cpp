/*
 * Pins down the exact text of what is sent or stored: event payloads, error messages and the
 * remote recognition settings. Records are turned into JSON and compared as whole strings, so key
 * order, null values and number forms all count. The emitters are run against a real event bus
 * with a capturing sink, which shows the payload as it arrives.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/json.h"
#include "runtime/events.h"
#include "shared/emitters.h"
#include "shared/recognition_texts.h"
#include "shared/event_payloads.h"
#include "shared/remote_asr_config.h"
#include "support/event_capture.h"

namespace ql::shared {
namespace {

template <class T>
std::string text_of(const T& record) {
    // The ordered JSON type keeps keys in the order the conversion wrote them, where the plain one
    // would sort them.
    return ql::json::dump(nlohmann::ordered_json(record));
}

TEST(EventPayloads, JsonForms) {
    // Empty optionals are written as null and keep their key, and a whole double keeps its
    // fraction, as in 2.0.
    EXPECT_EQ((text_of(RetranscriptionProgress{"m1", "vad", 40, "msg", 2.0, std::nullopt, std::nullopt, 3})),
              R"({"meeting_id":"m1","stage":"vad","progress_percentage":40,"message":"msg","elapsed_seconds":2.0,)"
              R"("estimated_remaining_seconds":null,"chunks_total":null,"chunks_processed":3})");
    // JSON has no NaN, so an end time that is not a number comes out as null.
    EXPECT_EQ((text_of(RetranscriptionChunk{"m1", 1, 9, "t", 0.0, std::nan("")})),
              R"({"meeting_id":"m1","chunk_index":1,"chunks_total":9,"text":"t","start_ms":0.0,"end_ms":null})");
    EXPECT_EQ((text_of(RetranscriptionError{"m1", "e"})), R"({"meeting_id":"m1","error":"e"})");
    EXPECT_EQ((text_of(StageProgress{"convert", 5, "m"})), R"({"stage":"convert","progress_percentage":5,"message":"m"})");
    EXPECT_EQ((text_of(ImportError{"bad"})), R"({"error":"bad"})");
    EXPECT_EQ((text_of(AudioFileInfo{"/a/b.wav", "b.wav", 61.5, 1024, "wav"})),
              R"({"path":"/a/b.wav","filename":"b.wav","duration_seconds":61.5,"size_bytes":1024,"format":"wav"})");
    EXPECT_EQ((text_of(DefaultDeviceNames{"Mic", std::nullopt})), R"({"microphone":"Mic","speaker":null})");
    // A default-made status must already hold zeros and false.
    EXPECT_EQ((text_of(ProcessingQueueStatus{})), R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");
}

TEST(RecognitionTexts, ErrorTexts) {
    EXPECT_EQ(TranscriptionError{TranscriptionError::ModelNotLoaded{}}.to_string(), "No transcription model is loaded");
    EXPECT_EQ((TranscriptionError{TranscriptionError::AudioTooShort{800, 1600}}.to_string()),
              "Audio too short: 800 samples (minimum 1600)");
    EXPECT_EQ(TranscriptionError{TranscriptionError::UnsupportedLanguage{"xx"}}.to_string(),
              "Language 'xx' is not supported by this provider");
}

TEST(RemoteAsrConfig, WriteAndRead) {
    // The unknown key "old" is accepted and is gone from the text written below. Fields that are
    // absent read as empty strings.
    auto r = read_remote_asr_config(R"({"endpoint":"https://e","model":"m","old":1})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tts_model, "");
    // Writing puts out every field, also the empty ones, in a fixed order with an indent of two.
    EXPECT_EQ(write_remote_asr_config(*r),
              "{\n  \"endpoint\": \"https://e\",\n  \"model\": \"m\",\n  \"asr_mode\": \"\",\n"
              "  \"asr_offline_model\": \"\",\n  \"translate_model\": \"\",\n  \"summary_model\": \"\",\n"
              "  \"tts_model\": \"\"\n}");
    auto back = read_remote_asr_config(write_remote_asr_config(*r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->endpoint, "https://e");
    // Refused in turn: null for a text field, a missing model, the same key twice, and a number
    // where text is expected. Absent is fine for tts_model, but null is not.
    for (const char* bad : {R"({"endpoint":"e","model":"m","tts_model":null})", R"({"endpoint":"e"})",
                            R"({"endpoint":"e","model":"m","model":"n"})", R"({"endpoint":"e","model":3})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(read_remote_asr_config(bad).has_value());
    }
    // An array is read by position, so the third element is asr_mode, and the fields after it may
    // be left out.
    auto arr = read_remote_asr_config(R"(["e","m","streaming"])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(arr->asr_mode, "streaming");
}

TEST(Emitters, PayloadsAndOneShot) {
    runtime::EventBus bus;
    auto cap = std::make_shared<test::EventCapture>();
    bus.add_sink("main", cap);

    RecordingErrorEmitter{bus}(shared::AudioErrorKind::PermissionDenied);
    ConsumerGoneEmitter gone{bus};
    // The second call of the hook must do nothing, which the single warning counted below proves.
    OneShot<> hook([gone] { gone(); });
    hook();
    hook();

    auto errors = cap->events_named("recording-error");
    ASSERT_EQ(errors.size(), 1u);
    // The payload is itself JSON text, so the message arrives with its quotes.
    EXPECT_EQ(errors[0].payload, R"("Microphone permission denied")");
    auto warnings = cap->events_named("transcription-warning");
    ASSERT_EQ(warnings.size(), 1u);
    // This warning is encoded twice: parsing the payload gives a string, and that string holds the
    // JSON object.
    const auto outer = nlohmann::json::parse(warnings[0].payload);
    ASSERT_TRUE(outer.is_string());
    EXPECT_EQ(outer.get<std::string>(), R"({"code":"consumer_gone","message":""})");

    int heard = 0;
    auto id = bus.listen("x-event", [&](const std::string&) { ++heard; });
    ListenerRemoval remove{bus, id};
    bus.emit("x-event", nullptr);
    // The first event is heard and the one after the removal is not, which leaves the count at 1.
    remove();
    bus.emit("x-event", nullptr);
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace ql::shared
