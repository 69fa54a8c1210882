/*
 * Opens a vault whose key lives in a file and makes it the process-wide default until destruction.
 */
#include "support/key_file_vault.h"

#include <gtest/gtest.h>

#include "platform/credentials/credential_vault.h"

namespace ql::test {

namespace credentials = platform::credentials;

KeyFileVault::KeyFileVault(const std::filesystem::path& key_folder) {
    auto vault = credentials::CredentialVault::open({.key_folder = key_folder, .try_secret_service = false});
    if (!vault) {
        ADD_FAILURE() << "key file vault in " << key_folder << ": " << vault.error().message;
        // The default vault stays untouched and installed() stays false, so a test can check that
        // before going on.
        return;
    }
    credentials::set_default_vault(*vault);
    installed_ = true;
}

KeyFileVault::~KeyFileVault() { credentials::set_default_vault(nullptr); }

}  // namespace ql::test
