#pragma once
// The service credential as the application keeps it: a sealed setting in a real database
// (private folder, key file vault), installed as the credential store of remote requests.
// Uninstalls both when it ends.

#include <memory>
#include <string>

#include "support/key_file_vault.h"
#include "support/temp_home.h"

namespace ql::database {
struct AppState;
}

namespace ql::test {

class RemoteCredentialFixture {
public:
    RemoteCredentialFixture();
    ~RemoteCredentialFixture();
    RemoteCredentialFixture(const RemoteCredentialFixture&) = delete;
    RemoteCredentialFixture& operator=(const RemoteCredentialFixture&) = delete;

    // Writes the setting through the settings repository (sealed at rest).
    void set(const std::string& credential);

private:
    TempDir dir_{"ql-cred"};
    KeyFileVault vault_{dir_ / "key"};
    std::shared_ptr<database::AppState> state_;
};

}  // namespace ql::test
