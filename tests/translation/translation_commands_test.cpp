// The settings commands through the real dispatcher and a real database.

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "database/db_fixture.h"
#include "database/repositories/setting.h"
#include "dispatch/call_helper.h"
#include "shared/interface_language.h"
#include "support/key_file_vault.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

// Member order matters here. The guard comes first, so the process-wide settings are reset before
// the database opens and once more after every other member is gone. The vault takes its folder
// from fx.dir and so must follow fx.
class TranslationCommands : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    test::DbFixture fx;
    test::KeyFileVault vault{fx.dir / "config"};
    std::shared_ptr<database::AppState> state;
    dispatch::AppHandle app;
    dispatch::Registry registry;
    // Optional because it can only be built in SetUp, once the registry has been filled.
    std::optional<dispatch::Dispatcher> dispatcher;
    // Counts calls of the unload_opus hook, which SetUp replaces. The guard's destructor puts the
    // default engines back, so the hook that captures this fixture does not stay installed for the
    // next test.
    int unloads = 0;

    void SetUp() override {
        ASSERT_TRUE(vault.installed());
        auto m = database::DatabaseManager::open(fx.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        state = std::make_shared<database::AppState>(database::AppState{std::move(*m)});
        ASSERT_TRUE(app.state().manage(state));
        app::register_all_commands(registry);
        dispatcher.emplace(registry, app);
        auto engines = default_translation_engines();
        engines.unload_opus = [this] { ++unloads; };
        set_translation_engines(engines);
    }
    void TearDown() override {
        dispatcher.reset();
        // TearDown also runs when an ASSERT in SetUp has failed, and then state may still be null.
        if (state) state->db.cleanup();
    }

    // On success the outcome's ok holds the result as JSON text: a string keeps its quotes, and a
    // command without a result gives "null".
    test::CallOutcome call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return test::call(*dispatcher, name, std::move(args));
    }
    // Reads the row itself, past the in-memory value. An absent row and a failed read both give
    // nullopt.
    std::optional<std::string> stored(const char* key) {
        auto r = database::SettingRepository::get(state->db.pool(), key);
        return r ? *r : std::nullopt;
    }
};

// Nothing has been saved yet, so these answers are the launch values that the guard's reset put in
// memory.
TEST_F(TranslationCommands, FreshValues) {
    EXPECT_EQ(call("get_translation_engine").ok, "\"opus\"");
    EXPECT_EQ(call("get_translation_target_lang").ok, "\"en\"");
    EXPECT_EQ(call("get_translation_home_lang").ok, "\"zh\"");
    EXPECT_EQ(call("get_translation_enabled").ok, "false");
}

TEST_F(TranslationCommands, RefusalsChangeNothing) {
    // This configuration has an endpoint, yet its first field "gateway" keeps it from counting as
    // a custom API, so the "custom-api" case below is refused.
    summary::set_summary_api_config(summary::SummaryApiConfig{"gateway", "http://127.0.0.1:9", "k", "m"});
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* error;
    };
    // Engine names are matched with case, so "Opus" is not "opus". "remote" fails because the
    // guard left the switch off. "auto" is a target the planner understands, but this command does
    // not accept it as a setting.
    const Case cases[] = {
        {"set_translation_engine", {{"engine", "Opus"}}, "不支持的翻译引擎: Opus"},
        {"set_translation_engine", {{"engine", "remote"}}, "远程服务总开关未开启，请先在用户中心启用远程服务。"},
        {"set_translation_engine", {{"engine", "custom-api"}},
         "自定义 API 未配置，请先在会议总结的 API 设置中填写端点地址并保存。"},
        {"set_translation_target_lang", {{"lang", "auto"}}, "不支持的目标语言: auto"},
        {"set_translation_home_lang", {{"lang", "fr"}}, "不支持的 home 语言: fr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(call(c.command, c.args).error, c.error);
    }
    // A refusal must leave both places alone: the values in memory are still the launch ones, and
    // no row has been written.
    EXPECT_EQ(stored_translation_engine(), "opus");
    EXPECT_EQ(current_target_lang(), "en");
    EXPECT_EQ(current_home_lang(), "zh");
    EXPECT_FALSE(stored("translation.engine"));
    EXPECT_FALSE(stored("translation.target_lang"));

    // A blank endpoint does not count either; a usable one does.
    summary::set_summary_api_config(summary::SummaryApiConfig{"openai", " \u3000", "k", "m"});
    // The endpoint is a plain space followed by U+3000, the ideographic space, so trimming ASCII
    // blanks alone would let it through.
    EXPECT_TRUE(call("set_translation_engine", {{"engine", "custom-api"}}).error.has_value());
    summary::set_summary_api_config(summary::SummaryApiConfig{"anthropic", "http://127.0.0.1:9", "k", "m"});
    EXPECT_EQ(call("set_translation_engine", {{"engine", "custom-api"}}).ok, "null");
    EXPECT_EQ(call("get_translation_engine").ok, "\"custom-api\"");
    // The getter judges the saved choice against the present configuration. With "gateway" back in
    // place, "custom-api" is no longer usable and the answer falls back to "opus" without another
    // set call.
    summary::set_summary_api_config(summary::SummaryApiConfig{"gateway", "http://127.0.0.1:9", "k", "m"});
    EXPECT_EQ(call("get_translation_engine").ok, "\"opus\"");
}

// The row keeps what the user chose, while the getter reports what can be used now. Switching off
// gives "opus" with "remote" still stored, so switching on again restores the choice without
// saving it anew.
TEST_F(TranslationCommands, StoredRemoteFollowsTheSwitch) {
    shared::remote_enabled_flag().store(true);
    // The switch alone is not enough for "remote": it also needs an address. Nothing has to listen
    // there, since these commands only read and save settings.
    shared::set_remote_endpoint("http://127.0.0.1:9");
    EXPECT_EQ(call("set_translation_engine", {{"engine", "remote"}}).ok, "null");
    EXPECT_EQ(stored("translation.engine"), "remote");
    shared::remote_enabled_flag().store(false);
    EXPECT_EQ(call("get_translation_engine").ok, "\"opus\"");
    EXPECT_EQ(stored("translation.engine"), "remote");
    shared::remote_enabled_flag().store(true);
    EXPECT_EQ(call("get_translation_engine").ok, "\"remote\"");
    // Choosing "remote" keeps the local OPUS models loaded, and so does the fallback to "opus".
    EXPECT_EQ(unloads, 0);
}

TEST_F(TranslationCommands, SavesAndUnloadsForHyMt2) {
    EXPECT_EQ(call("set_translation_target_lang", {{"lang", "zh-Hant"}}).ok, "null");
    EXPECT_EQ(call("set_translation_home_lang", {{"lang", "ja"}}).ok, "null");
    EXPECT_EQ(call("set_translation_engine", {{"engine", "opus"}}).ok, "null");
    // Saving languages, or "opus" itself, must not unload. The count moves only with the "hymt2"
    // call below.
    EXPECT_EQ(unloads, 0);
    EXPECT_EQ(call("set_translation_engine", {{"engine", "hymt2"}}).ok, "null");
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(stored("translation.target_lang"), "zh-Hant");
    EXPECT_EQ(stored("translation.home_lang"), "ja");
    EXPECT_EQ(stored("translation.engine"), "hymt2");
    EXPECT_EQ(call("get_translation_target_lang").ok, "\"zh-Hant\"");
}

// The pages' language reaches the native side here, Traditional Chinese included, which is
// an interface language though no home language; a code of neither changes neither.
TEST_F(TranslationCommands, TheHomeLanguageCallTellsTheInterfaceLanguage) {
    struct Case { const char* lang; bool accepted; const char* interface_language; };
    // The rows build on each other: "fr" expects "zh-Hant" because the row before it set that,
    // although that same call was refused as a home language.
    const Case cases[] = {{"ja", true, "ja"}, {"zh-Hant", false, "zh-Hant"}, {"fr", false, "zh-Hant"}, {"en", true, "en"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(call("set_translation_home_lang", {{"lang", c.lang}}).ok.has_value(), c.accepted);
        EXPECT_EQ(shared::interface_language_code(), c.interface_language);
    }
    // The last accepted code. Had "zh-Hant" or "fr" been taken as home, the refusals above would
    // not hold.
    EXPECT_EQ(current_home_lang(), "en");
}

// Each setter changes memory before it writes the row, so a write error reaches the caller while
// the new value already applies for this run.
TEST_F(TranslationCommands, AFailedSaveKeepsTheNewChoiceInMemory) {
    // Without the table each of the saves below fails, while the pool itself stays open.
    ASSERT_TRUE(state->db.pool().execute("DROP TABLE settings"));
    const auto engine = call("set_translation_engine", {{"engine", "hymt2"}});
    ASSERT_TRUE(engine.error);
    // rfind with position 0 tests for a prefix. The database's own text follows the prefix and is
    // not pinned, only printed on failure.
    EXPECT_EQ(engine.error->rfind("保存翻译引擎设置失败: ", 0), 0u) << *engine.error;
    EXPECT_EQ(stored_translation_engine(), "hymt2");
    // The unload comes after a successful save, so a failed one leaves the OPUS models loaded even
    // though memory now says "hymt2".
    EXPECT_EQ(unloads, 0);
    // If the call wrongly succeeded, value_or("") would give an empty string, rfind would return
    // npos, and the check would fail instead of reading an empty optional.
    EXPECT_EQ(call("set_translation_target_lang", {{"lang", "ko"}}).error.value_or("").rfind("保存目标语言设置失败: ", 0), 0u);
    EXPECT_EQ(call("set_translation_home_lang", {{"lang", "en"}}).error.value_or("").rfind("保存 home 语言设置失败: ", 0), 0u);
    EXPECT_EQ(current_target_lang(), "ko");
    EXPECT_EQ(current_home_lang(), "en");
}

}  // namespace
}  // namespace ql::translation
