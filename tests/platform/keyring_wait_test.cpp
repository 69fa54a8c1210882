// A settings read that waits on the keyring, with the database written meanwhile. A program of
// its own: a process keeps the first session bus it connects to, and a vault call left waiting
// by an earlier test would answer this one's instead of a new prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/manager.h"
#include "database/repositories/recording.h"
#include "database/repositories/setting.h"
#include "database/db_fixture.h"
#include "platform/credentials/credential_vault.h"
#include "platform/secret_service_fixture.h"

// Full stacks through GLib, so a leak report names the Secret Service call that made it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace ql::platform::credentials {
namespace {

using namespace keyring_test;

class KeyringWait : public SecretServiceTest {};

// A read that waits on a keyring prompt leaves the database to the writers meanwhile: the
// prompt outlasts a writer's busy wait, so a write held back by the read would fail, not land
// late. Each case has a peer of its own and a vault opened afresh, so its read asks anew.
TEST_F(KeyringWait, WritesLandWhileAReadWaitsOnTheKeyring) {
    if (!has_python_dbus()) GTEST_SKIP() << "python3-dbus missing";
    test::DbFixture fx;
    auto db = database::DatabaseManager::open(fx.env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    const auto& pool = db->pool();
    start_peer(false, "unlock");
    ASSERT_TRUE(database::SettingRepository::set(pool, "transcript.api_key", "sk-old").has_value());
    ASSERT_TRUE(database::SettingRepository::set(pool, "export.default_dir", "/tmp/out").has_value());
    stop_keyring();
    // Another connection to the same file, with the program's busy wait.
    auto writer = database::ConnectionPool::connect(fx.file);
    ASSERT_TRUE(writer.has_value()) << writer.error().message;

    struct Limit {
        Limit() { set_credential_store_limit(120s); }
        ~Limit() { set_credential_store_limit(CREDENTIAL_STORE_LIMIT); }
    } limit;
    struct Case {
        const char* name;
        std::function<std::string()> read;
        std::string answer;  // the whole answer, or with `locked` its start
        bool locked;
    };
    const Case cases[] = {
        {"one setting",
         [&] {
             auto r = database::SettingRepository::get(pool, "transcript.api_key");
             return r ? std::string("opened") : r.error().message;
         },
         "credential store unavailable: setting 'transcript.api_key': ", true},
        {"the listing",
         [&] {
             std::vector<std::string> locked;
             auto r = database::SettingRepository::list_all(pool, &locked);
             if (!r) return r.error().message;
             std::string listed;
             for (const auto& s : *r) listed += s.key + "=" + s.value + ";";
             for (const auto& k : locked) listed += "locked:" + k + ";";
             return listed;
         },
         "export.default_dir=/tmp/out;locked:transcript.api_key;", false},
    };
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(peer_log());
        start_peer(true, "never");
        set_default_vault(nullptr);
        auto reading = std::async(std::launch::async, c.read);
        ASSERT_TRUE(test::wait_for([&] { return read_file(peer_log()).find("Prompt\n") != std::string::npos; }, 60s))
            << "no unlock prompt: " << read_file(peer_log());

        auto title = fmt::format("recorded while the keyring asks ({})", c.name);
        auto recorded = database::RecordingRepository::create(*writer, database::NewRecording{.title = title});
        EXPECT_TRUE(recorded.has_value()) << recorded.error().message;
        if (recorded) ++written;
        EXPECT_EQ(reading.wait_for(0s), std::future_status::timeout) << "the read did not wait on the prompt";

        // The user dismisses the prompt: the read ends as it always did.
        ASSERT_EQ(std::system("dbus-send --session --type=method_call --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets/prompt/1 org.freedesktop.Secret.Prompt.Dismiss"),
                  0);
        const std::string answer = reading.get();
        if (c.locked) {
            EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
            EXPECT_NE(answer.find("the keyring is locked"), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
        stop_keyring();
    }
    EXPECT_EQ(fx.count("SELECT count(*) FROM recordings"), written);
    EXPECT_EQ(fx.count("SELECT count(*) FROM settings"), 2);
}

}  // namespace
}  // namespace ql::platform::credentials
