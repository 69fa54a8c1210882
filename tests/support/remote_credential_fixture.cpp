/*
 * Opens a real database under a temporary folder and installs its state as the credential store.
 * set() writes through that same state, and the destructor withdraws the store before it cleans
 * the database up.
 */
#include "support/remote_credential_fixture.h"

#include <gtest/gtest.h>

#include "database/manager.h"
#include "database/repositories/setting.h"
#include "database/repositories/settings_keys.h"
#include "database/repositories/remote_credential.h"

namespace ql::test {

RemoteCredentialFixture::RemoteCredentialFixture() {
    auto env = database::default_database_env();
    const auto data = dir_ / "data";
    env.resolve_app_data_dir = [data]() -> Result<std::filesystem::path> { return data; };
    auto db = database::DatabaseManager::open(env);
    EXPECT_TRUE(db.has_value()) << db.error().message;
    // EXPECT_TRUE does not leave the constructor, so this return does; state_ then stays null,
    // which set() and the destructor check.
    if (!db) return;
    state_ = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
    database::set_remote_credential_store(state_);
}

RemoteCredentialFixture::~RemoteCredentialFixture() {
    database::set_remote_credential_store(nullptr);
    if (state_) state_->db.cleanup();
}

void RemoteCredentialFixture::set(const std::string& credential) {
    ASSERT_TRUE(state_);
    auto r = database::SettingRepository::set(state_->db.pool(), database::settings_keys::REMOTE_SERVICE_CREDENTIAL,
                                              credential);
    ASSERT_TRUE(r.has_value()) << r.error().message;
}

}  // namespace ql::test
