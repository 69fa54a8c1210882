#pragma once
// Protection of credentials at rest: values sealed with a per-user key (XSalsa20-Poly1305),
// written as "qlsealed:v1:" + base64(nonce || box). The key lives in the desktop Secret
// Service when one answers, else in a 0600 key file in the per-user configuration folder.
// Neither the key nor a clear value is ever logged.
//
// Once the key has lived in the Secret Service, a marker file beside the key file says so,
// and the vault never makes a new key while the service cannot give the old one back: the
// values sealed under it would become unreadable. Opening fails instead, and succeeds again
// when the service answers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform::credentials {

inline constexpr std::string_view SEALED_PREFIX = "qlsealed:v1:";
inline constexpr const char* KEY_FILE_NAME = "credentials.key";
// Present once the key lives in the Secret Service.
inline constexpr const char* KEY_IN_SECRET_SERVICE_MARKER = "credentials.key-in-secret-service";
// The Secret Service item that holds the key.
inline constexpr const char* KEY_SCHEMA_NAME = "com.quorumlane.app.CredentialKey";
inline constexpr const char* KEY_LABEL = "Quorumlane credential key";

struct VaultOptions {
    // Folder of the fallback key file; empty: $XDG_CONFIG_HOME/com.quorumlane.app
    // (or ~/.config/com.quorumlane.app).
    std::filesystem::path key_folder;
    bool try_secret_service = true;
    // Asked before a new key is made; true refuses the new key. Empty: nothing is sealed.
    std::function<bool()> sealed_values_exist{};
};

enum class KeySource { SecretService, KeyFile };

class CredentialVault {
public:
    // Finds or makes the per-user key. Blocks (D-Bus, files).
    static Result<std::shared_ptr<CredentialVault>> open(const VaultOptions& options = {});

    Result<std::string> seal(std::string_view clear) const;
    // A value without the prefix is taken as clear text left by an earlier store and
    // answered as is; a sealed value that fails to open (tampered, other key) is an error.
    Result<std::string> unseal(std::string_view stored) const;

    static bool is_sealed(std::string_view stored) { return stored.starts_with(SEALED_PREFIX); }
    KeySource key_source() const { return source_; }

    ~CredentialVault();
    CredentialVault(const CredentialVault&) = delete;
    CredentialVault& operator=(const CredentialVault&) = delete;

private:
    struct Key;
    CredentialVault(std::unique_ptr<Key> key, KeySource source);
    std::unique_ptr<Key> key_;
    KeySource source_;
};

// How long a caller waits for the Secret Service (an unlock prompt included) before it gets
// an error. Process-wide; tests shorten it.
inline constexpr std::chrono::milliseconds CREDENTIAL_STORE_LIMIT{20000};
std::chrono::milliseconds credential_store_limit();
void set_credential_store_limit(std::chrono::milliseconds limit);

// The vault the settings repository uses: opened on first use with the default options and
// the caller's `sealed_values_exist`; a failed open is tried again on the next call. Waits
// at most credential_store_limit(); an opening still waiting then (on a prompt, say) goes on
// and a later call takes its outcome. Tests may install their own.
Result<std::shared_ptr<CredentialVault>> default_vault(std::function<bool()> sealed_values_exist = {});
void set_default_vault(std::shared_ptr<CredentialVault> vault);

std::filesystem::path default_key_folder();

}  // namespace ql::platform::credentials
