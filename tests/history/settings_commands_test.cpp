/*
 * Covers the commands that store and return settings, with the focus on what the page may see of
 * stored keys. General settings go in and out as strings, while credentials are left out of the
 * listing and the model key is answered only as a mask. The tests write through the commands,
 * through SettingRepository or by raw SQL, and compare replies as exact text. Reading the table
 * directly shows how a value is held, which the repository's clear answer would hide.
 */
#include <fstream>

#include "database/repositories/setting.h"
#include "history_fixture.h"
#include "shared/credential_mask.h"

namespace ql::history {
namespace {

using json = nlohmann::json;

using SettingsCommands = test::HistoryTest;

TEST_F(SettingsCommands, SaveStoresDeletesAndListsSorted) {
    EXPECT_EQ(ok("api_get_settings"), "{}");
    const char* success = R"({"status":"success"})";
    EXPECT_EQ(ok("api_save_setting", {{"key", "welcome.disabled"}, {"value", "true"}}), success);
    EXPECT_EQ(ok("api_save_setting", {{"key", "legal.consent_accepted_at"}, {"value", "a"}}), success);
    // Saving an existing key overwrites it, so "b" is the value listed later.
    EXPECT_EQ(ok("api_save_setting", {{"key", "legal.consent_accepted_at"}, {"value", "b"}}), success);
    EXPECT_EQ(ok("api_save_setting", {{"key", "export.default_dir"}, {"value", ""}}), success);
    // Keys are case-sensitive: this is a second entry beside export.default_dir. The empty string
    // is accepted as a key as well.
    EXPECT_EQ(ok("api_save_setting", {{"key", "Export.default_dir"}, {"value", "X"}}), success);
    EXPECT_EQ(ok("api_save_setting", {{"key", ""}, {"value", "empty key"}}), success);
    // Sorting goes by character code, so the empty key is first and the capital "E" comes before
    // the small "e".
    EXPECT_EQ(ok("api_get_settings"),
              R"({"":"empty key","Export.default_dir":"X","export.default_dir":"","legal.consent_accepted_at":"b",)"
              R"("welcome.disabled":"true"})");

    // A null value and an absent one both delete, and deleting a key that was never stored
    // succeeds too. Five distinct keys were saved and two are removed, which leaves 3.
    EXPECT_EQ(ok("api_save_setting", {{"key", "welcome.disabled"}, {"value", nullptr}}), success);
    EXPECT_EQ(ok("api_save_setting", {{"key", "Export.default_dir"}}), success);
    EXPECT_EQ(ok("api_save_setting", {{"key", "never.stored"}}), success);
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings"), 3);

    // Values must be strings; a number, boolean or array is refused, not converted to text.
    for (json bad : {json(3), json(true), json::array({"a"})}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(err("api_save_setting", {{"key", "k"}, {"value", bad}}).empty());
    }
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'k'"), 0);
}

TEST_F(SettingsCommands, NoCredentialReachesThePage) {
    const std::string secrets[] = {"sk-transcript-1111", "sk-model-2222", "sk-summary-3333", "remote-cred-4444",
                                   "sk-in-config-5555"};
    ASSERT_TRUE(database::SettingRepository::set(pool(), "transcript.api_key", secrets[0]).has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool(), "model.api_key", secrets[1]).has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool(), "summary.api_key", secrets[2]).has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool(), "remote.service_credential", secrets[3]).has_value());
    // Here the key sits inside a JSON value, so dropping whole settings by name would not be
    // enough.
    ASSERT_TRUE(database::SettingRepository::set(
                    pool(), "summary.api_config",
                    R"({"protocol":"openai","endpoint":"https://x","apiKey":"sk-in-config-5555","model":"m"})")
                    .has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool(), "transcript.model", "sense-voice").has_value());

    // The four credential settings are missing entirely, not listed as empty. The configuration
    // stays, with apiKey cut out and its other fields in their stored order.
    auto text = ok("api_get_settings");
    EXPECT_EQ(text, R"({"summary.api_config":"{\"protocol\":\"openai\",\"endpoint\":\"https://x\",\"model\":\"m\"}",)"
                    R"("transcript.model":"sense-voice"})");
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s;

    // A configuration that is not an object is left out altogether.
    fx.exec("UPDATE settings SET value = 'not json' WHERE key = 'summary.api_config'");
    EXPECT_EQ(ok("api_get_settings"), R"({"transcript.model":"sense-voice"})");
}

TEST_F(SettingsCommands, ModelConfigDefaultsSavesAndMasksTheKey) {
    // Nothing is stored yet, so these are the defaults; a null apiKey tells the page that no key
    // is set.
    EXPECT_EQ(ok("api_get_model_config", {{"authToken", "x"}}),
              R"({"provider":"sherpaonnx","model":"sense-voice","whisperModel":"base","apiKey":null,"ollamaEndpoint":null})");

    const char* saved = R"({"message":"Model configuration saved successfully","status":"success"})";
    // Empty model and ollamaEndpoint are stored as given and come back empty instead of falling
    // back to the defaults.
    EXPECT_EQ(ok("api_save_model_config", {{"provider", "ollama"}, {"model", ""}, {"whisperModel", "small"},
                                           {"apiKey", "sk-model-secret"}, {"ollamaEndpoint", ""}}),
              saved);
    const std::string masked = R"({"provider":"ollama","model":"","whisperModel":"small","apiKey":")" +
                               std::string(shared::CREDENTIAL_MASK) + R"(","ollamaEndpoint":""})";
    EXPECT_EQ(ok("api_get_model_config"), masked);
    // The repository returns the clear key to callers inside the program, while the raw table scan
    // below must not find it in any setting.
    EXPECT_EQ(**database::SettingRepository::get(pool(), "model.api_key"), "sk-model-secret");
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE value LIKE '%sk-model-secret%'"), 0) << "sealed at rest";

    // Empty, absent, null and the mask itself all keep the key; a null endpoint keeps the endpoint.
    for (json key : {json(""), json(nullptr), json(std::string(shared::CREDENTIAL_MASK))}) {
        SCOPED_TRACE(key.dump());
        EXPECT_EQ(ok("api_save_model_config",
                     {{"provider", "ollama"}, {"model", ""}, {"whisperModel", "small"}, {"apiKey", key},
                      {"ollamaEndpoint", nullptr}}),
                  saved);
        EXPECT_EQ(ok("api_get_model_config"), masked);
        EXPECT_EQ(**database::SettingRepository::get(pool(), "model.api_key"), "sk-model-secret");
    }

    // A clear key left by an older form is still answered (masked) and sealed at its next write.
    fx.exec("UPDATE settings SET value = 'legacy-clear' WHERE key = 'model.api_key'");
    EXPECT_EQ(ok_json("api_get_model_config")["apiKey"], std::string(shared::CREDENTIAL_MASK));
    ok("api_save_model_config", {{"provider", "p"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "new-key"}});
    // The prefix is checked on the raw row, because a read through the repository would look the
    // same for a sealed and a clear value.
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'model.api_key' AND value LIKE 'qlsealed:%'"), 1);

    // whisperModel is required, unlike apiKey and ollamaEndpoint.
    EXPECT_FALSE(err("api_save_model_config", {{"provider", "p"}, {"model", "m"}}).empty());
}

TEST_F(SettingsCommands, KeyCommandsAnswerNull) {
    // Both keys are really stored, so the null answers below do not come from an empty table.
    ASSERT_TRUE(database::SettingRepository::set(pool(), "transcript.api_key", "k1").has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool(), "model.api_key", "k2").has_value());
    EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "x"}, {"authToken", "t"}}), "null");
    EXPECT_EQ(ok("api_get_api_key"), "null");
}

}  // namespace
}  // namespace ql::history
