// Runs its own D-Bus session with a real Secret Service (gnome-keyring) and checks where the
// credential key lives and what happens when the service goes away (secret_service_fixture.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/remote_requests.h"
#include "app/commands/remote_settings.h"
#include "database/manager.h"
#include "database/repositories/remote_credential.h"
#include "database/repositories/setting.h"
#include "database/db_fixture.h"
#include "history/settings_commands.h"
#include "platform/credentials/credential_vault.h"
#include "platform/secret_service_fixture.h"
#include "shared/remote_service.h"
#include "shared/remote_switch.h"
#include "support/http_test_server.h"

// Full stacks through GLib, so a leak report names the Secret Service call that made it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace ql::platform::credentials {
namespace {

using namespace keyring_test;

TEST_F(SecretServiceTest, KeyLivesInTheKeyringAndNoKeyFileIsWritten) {
    start_keyring();
    auto vault = CredentialVault::open({.key_folder = key_folder()});
    ASSERT_TRUE(vault.has_value()) << vault.error().message;
    EXPECT_EQ((*vault)->key_source(), KeySource::SecretService);
    EXPECT_FALSE(fs::exists(key_folder() / KEY_FILE_NAME));
    std::string sealed = *(*vault)->seal("token-123");

    auto again = CredentialVault::open({.key_folder = key_folder()});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->key_source(), KeySource::SecretService);
    EXPECT_EQ(*(*again)->unseal(sealed), "token-123");
}

// A credential sealed under the keyring's key stays in the table, unreadable but intact,
// while the service is gone or locked, and opens again once it is back.
TEST_F(SecretServiceTest, SealedCredentialsSurviveAnAbsentService) {
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    const auto& pool = db->pool();
    const std::string secret = "sk-live-0123456789";

    start_keyring();
    ASSERT_TRUE(database::SettingRepository::set(pool, "transcript.api_key", secret).has_value());
    std::string stored;
    {
        auto conn = database::Connection::open(fx.file, {});
        ASSERT_TRUE(conn.has_value());
        auto stmt = conn->prepare("SELECT value FROM settings WHERE key = 'transcript.api_key'");
        ASSERT_TRUE(stmt.has_value());
        auto row = stmt->step();
        ASSERT_TRUE(row.has_value() && *row);
        stored = stmt->text(0);
    }
    ASSERT_TRUE(CredentialVault::is_sealed(stored));
    EXPECT_TRUE(fs::exists(key_folder() / KEY_IN_SECRET_SERVICE_MARKER));
    stop_keyring();

    struct Case { const char* name; bool bus; bool locked_keyring; };
    const Case cases[] = {
        {"bus without a Secret Service", true, false},
        {"no session bus at all", false, false},
        {"keyring locked", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.locked_keyring) start_keyring(false);
        std::optional<test::ScopedEnv> no_bus;
        if (!c.bus) no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        set_default_vault(nullptr);  // a new start

        auto read = database::SettingRepository::get(pool, "transcript.api_key");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message.rfind("credential store unavailable: setting 'transcript.api_key': ", 0), 0u)
            << read.error().message;
        EXPECT_NE(read.error().message.find(KEY_LABEL), std::string::npos) << read.error().message;
        EXPECT_EQ(read.error().message.find(secret), std::string::npos);

        // A write is refused too: a value sealed under a fresh key would not open later.
        auto write = database::SettingRepository::set(pool, "model.api_key", "other-secret");
        ASSERT_FALSE(write.has_value());
        EXPECT_EQ(write.error().message.rfind("credential store unavailable: setting 'model.api_key': ", 0), 0u);
        EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'model.api_key'"), 0);
        EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE key = 'transcript.api_key' AND value = '" + stored + "'"),
                  1);
        EXPECT_FALSE(fs::exists(key_folder() / KEY_FILE_NAME));
        if (c.locked_keyring) stop_keyring();
    }

    start_keyring();
    set_default_vault(nullptr);
    auto read = database::SettingRepository::get(pool, "transcript.api_key");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, std::optional<std::string>(secret));
}

// A keyring that is locked after a restart is asked to unlock; what the user answers decides
// whether the credential opens, and nothing stored changes either way.
TEST_F(SecretServiceTest, ALockedKeyringIsAskedToUnlock) {
    if (!has_python_dbus()) GTEST_SKIP() << "python3-dbus missing";
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    const auto& pool = db->pool();
    const std::string secret = "sk-live-0123456789";
    auto stored_rows = [&] { return fx.count("SELECT count(*) FROM settings"); };

    start_peer(false, "unlock");
    ASSERT_TRUE(database::SettingRepository::set(pool, "remote.service_credential", secret).has_value());
    stop_keyring();
    ASSERT_EQ(stored_rows(), 1);

    struct Case {
        const char* name;
        const char* prompt;
        bool opens;
    };
    const Case cases[] = {
        {"the user unlocks", "unlock", true},
        {"the user dismisses the prompt", "dismiss", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(peer_log());
        start_peer(true, c.prompt);
        set_default_vault(nullptr);  // a new start
        auto read = database::SettingRepository::get(pool, "remote.service_credential");
        EXPECT_NE(read_file(peer_log()).find("Unlock\nPrompt\n"), std::string::npos) << read_file(peer_log());
        if (c.opens) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, std::optional<std::string>(secret));
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message.rfind("credential store unavailable: setting 'remote.service_credential': ", 0),
                      0u)
                << read.error().message;
            EXPECT_NE(read.error().message.find("the keyring is locked"), std::string::npos) << read.error().message;
            auto write = database::SettingRepository::set(pool, "model.api_key", "other-secret");
            ASSERT_FALSE(write.has_value());
            EXPECT_NE(write.error().message.find("the keyring is locked"), std::string::npos);
            EXPECT_EQ(stored_rows(), 1);
            EXPECT_FALSE(fs::exists(key_folder() / KEY_FILE_NAME));
        }
        stop_keyring();
    }

    // Left locked, a later read asks again, and opens once the user unlocks.
    start_peer(true, "unlock");
    auto read = database::SettingRepository::get(pool, "remote.service_credential");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, std::optional<std::string>(secret));
}

// The settings listing names the credentials a locked keyring holds, so the pages can say
// the keyring is locked instead of showing them as never stored; one listing asks once.
TEST_F(SecretServiceTest, TheSettingsListingNamesWhatALockedKeyringHolds) {
    if (std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0) GTEST_SKIP() << "python3-dbus missing";
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    const auto& pool = db->pool();
    start_peer(false, "unlock");
    ASSERT_TRUE(database::SettingRepository::set(pool, "remote.service_credential", "sk-remote").has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool, "summary.api_config",
                                                 R"({"endpoint":"http://127.0.0.1:9","apiKey":"sk-chat"})")
                    .has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool, "export.default_dir", "/tmp/out").has_value());
    stop_keyring();

    struct Case {
        const char* name;
        const char* prompt;
        nlohmann::ordered_json listed;
    };
    const Case cases[] = {
        {"left locked", "dismiss",
         {{"export.default_dir", "/tmp/out"}, {"lockedKeys", {"remote.service_credential", "summary.api_config"}}}},
        {"unlocked", "unlock",
         {{"export.default_dir", "/tmp/out"}, {"summary.api_config", R"({"endpoint":"http://127.0.0.1:9"})"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(peer_log());
        start_peer(true, c.prompt);
        set_default_vault(nullptr);  // a new start
        auto listed = history::api_get_settings(pool);
        ASSERT_TRUE(listed.has_value()) << listed.error().message;
        EXPECT_EQ(*listed, c.listed);
        EXPECT_EQ(read_file(peer_log()), "Unlock\nPrompt\n");
        EXPECT_EQ(listed->dump().find("sk-"), std::string::npos);
        EXPECT_EQ(fx.count("SELECT count(*) FROM settings"), 3);
        stop_keyring();
    }

    // The marker's name is no setting of its own.
    auto saved = history::api_save_setting(pool, "lockedKeys", std::string("[]"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings"), 3);
}

// A prompt nobody answers holds a credential call no longer than the limit, and neither the
// key nor any stored value changes.
TEST_F(SecretServiceTest, AnUnansweredPromptEndsInAClearError) {
    if (!has_python_dbus()) GTEST_SKIP() << "python3-dbus missing";
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    const auto& pool = db->pool();
    start_peer(false, "unlock");
    ASSERT_TRUE(database::SettingRepository::set(pool, "transcript.api_key", "sk-old").has_value());
    stop_keyring();

    struct Limit {
        Limit() { set_credential_store_limit(1000ms); }
        ~Limit() { set_credential_store_limit(CREDENTIAL_STORE_LIMIT); }
    } limit;
    start_peer(true, "never");
    set_default_vault(nullptr);
    for (const char* key : {"transcript.api_key", "model.api_key"}) {
        SCOPED_TRACE(key);
        auto write = database::SettingRepository::set(pool, key, "sk-new-value");
        ASSERT_FALSE(write.has_value());
        const std::string& message = write.error().message;
        EXPECT_EQ(message.rfind(fmt::format("credential store unavailable: setting '{}': ", key), 0), 0u) << message;
        EXPECT_NE(message.find("the Secret Service did not answer within 1 s (a keyring prompt nobody answered?)"),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find("sk-new-value"), std::string::npos);
    }
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings WHERE value LIKE '%sk-new-value%'"), 0);
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings"), 1);
}

// A service credential the locked keyring holds is never sent empty in its place: the request
// stays unsent and its error says the credential could not be read, and why; once the keyring
// is unlocked the same request carries it.
TEST_F(SecretServiceTest, ARemoteRequestIsNotSentWithoutTheLockedCredential) {
    if (!has_python_dbus()) GTEST_SKIP() << "python3-dbus missing";
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    auto state = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
    start_peer(false, "unlock");
    ASSERT_TRUE(database::SettingRepository::set(state->db.pool(), "remote.service_credential", "sk-remote").has_value());
    stop_keyring();

    test::HttpTestServer server;
    server.reply("GET", "/v1/usage", {.body = R"({"total":1})"});
    ASSERT_TRUE(app::set_remote_endpoint_command(server.url()).has_value());
    shared::remote_enabled_flag().store(true);
    database::set_remote_credential_store(state);
    struct Undo {
        std::shared_ptr<database::AppState> state;
        ~Undo() {
            database::set_remote_credential_store(nullptr);
            shared::set_remote_endpoint("");
            shared::remote_enabled_flag().store(false);
            state->db.cleanup();
        }
    } undo{state};

    start_peer(true, "dismiss");
    set_default_vault(nullptr);
    auto locked = app::get_remote_usage();
    ASSERT_FALSE(locked.has_value());
    const std::string& message = locked.error().message;
    EXPECT_EQ(message.rfind("无法读取服务凭据，请求未发送：credential store unavailable: setting 'remote.service_credential': ", 0), 0u)
        << message;
    EXPECT_NE(message.find("the keyring is locked"), std::string::npos) << message;
    EXPECT_TRUE(server.requests().empty());
    stop_keyring();

    start_peer(true, "unlock");
    set_default_vault(nullptr);
    auto unlocked = app::get_remote_usage();
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-remote");
}

}  // namespace
}  // namespace ql::platform::credentials
