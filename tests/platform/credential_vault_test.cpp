/*
 * Opens vaults on key folders in temporary directories, with the Secret Service switched off so
 * that the key file alone decides the outcome. The tests cover the life of that key: made on a
 * first start, reused by later opens, and neither replaced when damaged nor newly made when
 * existing values depend on another key. Sealed values carry a prefix that unseal goes by: text
 * without it is handed back as it is, while text with it must open under the vault's own key or be
 * an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/credentials/credential_vault.h"
#include "support/temp_home.h"

namespace ql::platform::credentials {
namespace {

namespace fs = std::filesystem;

TEST(CredentialVault, KeyFileIsPrivateAndReusedAcrossOpens) {
    test::TempDir dir;
    // Neither folder level exists yet, so open has to create both.
    VaultOptions opts{.key_folder = dir / "cfg" / "com.quorumlane.app", .try_secret_service = false};
    auto vault = CredentialVault::open(opts);
    ASSERT_TRUE(vault.has_value()) << vault.error().message;
    EXPECT_EQ((*vault)->key_source(), KeySource::KeyFile);
    fs::path key = opts.key_folder / KEY_FILE_NAME;
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    auto sealed = (*vault)->seal("hunter2");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(sealed->starts_with("qlsealed:v1:"));
    EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
    EXPECT_NE(*sealed, *(*vault)->seal("hunter2")) << "a fresh nonce every time";

    // A second vault on the same folder has to read the stored key; with a new one it could not
    // open the value sealed above.
    auto again = CredentialVault::open(opts);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*(*again)->unseal(*sealed), "hunter2");
    EXPECT_EQ(*(*again)->unseal("plain old value"), "plain old value");
    EXPECT_EQ(*(*again)->unseal(*(*again)->seal("")), "");
}

TEST(CredentialVault, AlteredOrForeignSealedValuesAreErrors) {
    test::TempDir dir;
    auto vault = *CredentialVault::open({.key_folder = dir / "a", .try_secret_service = false});
    auto other = *CredentialVault::open({.key_folder = dir / "b", .try_secret_service = false});
    std::string sealed = *vault->seal("secret value");
    std::string flipped = sealed;
    // An 'A' becomes 'B' and anything else becomes 'A', so the character differs whatever the
    // random nonce produced.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // Each case keeps the 12 characters of the prefix, so none may pass as plain text. The last
    // one is cut to 20, which leaves 8 characters of sealed data.
    const std::string cases[] = {flipped, "qlsealed:v1:", "qlsealed:v1:!!notbase64!!", sealed.substr(0, 20)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        auto r = vault->unseal(c);
        ASSERT_FALSE(r.has_value());
        // The error text may end up in logs or on screen, so it must not carry the plaintext.
        EXPECT_EQ(r.error().message.find("secret value"), std::string::npos);
    }
    // The folders differ, so each vault made a key of its own.
    EXPECT_FALSE(other->unseal(sealed).has_value());
}

TEST(CredentialVault, DamagedKeyFileIsNotReplaced) {
    test::TempDir dir;
    fs::create_directories(dir / "k");
    {
        std::FILE* f = std::fopen((dir / "k" / KEY_FILE_NAME).c_str(), "w");
        std::fputs("short", f);
        std::fclose(f);
    }
    auto vault = CredentialVault::open({.key_folder = dir / "k", .try_secret_service = false});
    ASSERT_FALSE(vault.has_value());
    // Still the 5 bytes of "short" where a key has 32: the refused open left the file alone.
    // Writing a new key over it would end any chance of restoring the old one.
    EXPECT_EQ(fs::file_size(dir / "k" / KEY_FILE_NAME), 5u);
}

// Values sealed under a key held elsewhere (the Secret Service of an earlier start) must not
// be orphaned by a fresh key; the same holds when the marker says where the key lives.
TEST(CredentialVault, NoNewKeyWhileSealedValuesNeedAnother) {
    test::TempDir dir;
    const auto folder = dir / "k";
    // No key file exists here, and the callback reports sealed values, so their key must be
    // somewhere else.
    auto refused = CredentialVault::open(
        {.key_folder = folder, .try_secret_service = false, .sealed_values_exist = [] { return true; }});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find(KEY_LABEL), std::string::npos) << refused.error().message;
    // A key file left behind by the refused open would be taken as the valid key by the next one.
    EXPECT_FALSE(fs::exists(folder / KEY_FILE_NAME));

    fs::create_directories(folder);
    // The marker is an empty file: its presence alone must stop the open, here without a callback
    // to report sealed values.
    std::FILE* f = std::fopen((folder / KEY_IN_SECRET_SERVICE_MARKER).c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(CredentialVault::open({.key_folder = folder, .try_secret_service = false}).has_value());
    EXPECT_FALSE(fs::exists(folder / KEY_FILE_NAME));

    // Nothing sealed and no marker: the first start makes its key file.
    auto fresh = CredentialVault::open(
        {.key_folder = dir / "other", .try_secret_service = false, .sealed_values_exist = [] { return false; }});
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
    EXPECT_TRUE(fs::exists(dir / "other" / KEY_FILE_NAME));
}

}  // namespace
}  // namespace ql::platform::credentials
