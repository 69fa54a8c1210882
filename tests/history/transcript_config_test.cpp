// The saved recognition choice through the commands and the direct operations.
#include "common/log.h"
#include "database/repositories/setting.h"
#include "history/transcript_config.h"
#include "history_fixture.h"
#include "shared/credential_mask.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::history {
namespace {

using json = nlohmann::json;

// Saves may also change the remote service's model choice, which is kept outside the database, so
// SetUp gives it a known value. TearDown resets it while `home` still exists, because members are
// destroyed only after TearDown.
struct TranscriptConfigCommands : test::HistoryTest {
    test::TempHome home;  // the remote-service file goes here

    void SetUp() override {
        HistoryTest::SetUp();
        (void)shared::set_remote_model_choice({.asr = "stored-model"});
    }
    void TearDown() override {
        (void)shared::set_remote_model_choice({.asr = ""});
        HistoryTest::TearDown();
    }
    std::string save(json args) { return ok("api_save_transcript_config", std::move(args)); }
};

TEST_F(TranscriptConfigCommands, DefaultsStoredTextsAndTheSaveAnswer) {
    EXPECT_EQ(ok("api_get_transcript_config"), R"({"provider":"sherpaonnx","model":"sense-voice","apiKey":null})");

    log::Capture logs;
    EXPECT_EQ(save({{"provider", "r-aro"}, {"model", "r-aro-480ms"}, {"apiKey", nullptr}, {"authToken", nullptr}}),
              R"({"message":"Transcript configuration saved successfully","status":"success"})");
    EXPECT_TRUE(logs.contains("api_save_transcript_config called (native): provider='r-aro', model='r-aro-480ms'"));
    EXPECT_TRUE(logs.contains("Successfully saved transcript configuration to settings"));
    EXPECT_EQ(ok("api_get_transcript_config", {{"authToken", "t"}}),
              R"({"provider":"r-aro","model":"r-aro-480ms","apiKey":null})");

    // Stored texts come back unchanged, an empty one included.
    save({{"provider", " any provider "}, {"model", ""}});
    auto direct = api_get_transcript_config(pool());
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->provider, " any provider ");
    EXPECT_EQ(direct->model, "");

    // `model` is absent here and `provider` has the wrong type in the next call; both are refused,
    // whereas an empty model was accepted above.
    EXPECT_FALSE(err("api_save_transcript_config", {{"provider", "sherpaonnx"}}).empty());
    EXPECT_FALSE(err("api_save_transcript_config", {{"provider", 1}, {"model", "m"}}).empty());
}

TEST_F(TranscriptConfigCommands, KeyIsSealedMaskedToPagesAndNeverCleared) {
    log::Capture logs;
    save({{"provider", "sherpaonnx"}, {"model", "sense-voice"}, {"apiKey", "k-secret-77"}});
    // Looks for the key in clear text. The next count shows that its row exists, so this zero
    // cannot come from a save that stored nothing.
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'transcript.api_key' AND value LIKE '%k-secret-77%'"),
              0);
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'transcript.api_key'"), 1);
    const auto shown = ok_json("api_get_transcript_config");
    EXPECT_EQ(shown["apiKey"], std::string(shared::CREDENTIAL_MASK));
    // The direct operation returns the real key; the mask appears in the command's answer.
    EXPECT_EQ(api_get_transcript_config(pool())->apiKey, "k-secret-77");

    // Absent, null, empty and the mask sent back all keep the key.
    const std::optional<json> keys[] = {std::nullopt, json(nullptr), json(""), json(std::string(shared::CREDENTIAL_MASK))};
    for (const auto& key : keys) {
        SCOPED_TRACE(key ? key->dump() : "absent");
        json args{{"provider", "sherpaonnx"}, {"model", "sense-voice"}};
        // An empty optional leaves the argument out altogether, which differs from sending JSON
        // null.
        if (key) args["apiKey"] = *key;
        save(args);
        EXPECT_EQ(api_get_transcript_config(pool())->apiKey, "k-secret-77");
    }
    save({{"provider", "sherpaonnx"}, {"model", "sense-voice"}, {"apiKey", "k2"}});
    EXPECT_EQ(api_get_transcript_config(pool())->apiKey, "k2");
    // The capture began before the first save, so this covers that save, the reads and the
    // repeated saves.
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("k-secret-77"), std::string::npos) << line;
}

TEST_F(TranscriptConfigCommands, RemoteChoiceHandsItsModelOver) {
    struct Case {
        const char* provider;
        const char* model;
        // JSON rather than text, so that a row can send null.
        json remote_model;
        const char* stored_after;
    };
    const Case cases[] = {
        {"remote-qwen3-asr", "qwen3-asr-remote", "m", "m"},
        {"sherpaonnx", "qwen3-asr-remote-streaming", " m2-streaming ", "m2-streaming"},
        {"remote-qwen3-asr", "x", "qwen3-asr-remote", "stored-model"},  // a catalogue id is no choice
        {"remote-qwen3-asr", "x", nullptr, "stored-model"},
        {"Remote-qwen3-asr", "sense-voice", "m", "stored-model"},  // not a remote choice
        {"sherpaonnx", "sense-voice", "m", "stored-model"},
    };
    // The model alone can mark a remote choice: the second row's provider is plain sherpaonnx, yet
    // its remote name is stored, trimmed. Matching is case-sensitive, as `Remote-qwen3-asr` shows.
    // Each round restores stored-model first, or a row that expects no change would see the name
    // left by an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + c.model);
        (void)shared::set_remote_model_choice({.asr = "stored-model"});
        save({{"provider", c.provider}, {"model", c.model}, {"remoteAsrModel", c.remote_model}});
        EXPECT_EQ(shared::remote_asr_model(), c.stored_after);
        // The saved configuration keeps the model id that was sent; the service's own model name
        // goes to the remote choice instead.
        EXPECT_EQ(api_get_transcript_config(pool())->model, c.model);
    }
}

TEST_F(TranscriptConfigCommands, StorageErrorsArePassedOnUnchanged) {
    fx.exec("DROP TABLE settings");
    const auto read = api_get_transcript_config(pool());
    // Ends the test here on success, since `error()` is meant to be read only from a failed
    // result.
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().message.find("no such table: settings"), std::string::npos) << read.error().message;
    EXPECT_EQ(err("api_get_transcript_config"), read.error().message);
    EXPECT_NE(err("api_save_transcript_config", {{"provider", "p"}, {"model", "m"}}).find("no such table: settings"),
              std::string::npos);
}

}  // namespace
}  // namespace ql::history
