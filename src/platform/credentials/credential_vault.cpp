#include "platform/credentials/credential_vault.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <stop_token>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "platform_base/threads/signal_stack.h"
#include "runtime/thread_owner.h"

namespace ql::platform::credentials {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::credentials";
constexpr std::size_t KEY_BYTES = crypto_secretbox_KEYBYTES;
constexpr const char* SECRET_PURPOSE = "settings-sealing-key";

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        KEY_SCHEMA_NAME,
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct SecretFree {
    void operator()(gchar* p) const noexcept { secret_password_free(p); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

Error sys_error(std::string_view what, int err) {
    return Error{ErrorKind::Io, fmt::format("{}: {}", what, std::generic_category().message(err))};
}

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

bool session_bus_reachable() {
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return true;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        return fs::exists(fs::path(run) / "bus", ec);
    }
    return false;
}

}  // namespace

struct CredentialVault::Key {
    std::array<unsigned char, KEY_BYTES> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

namespace {

using KeyPtr = std::unique_ptr<std::array<unsigned char, KEY_BYTES>, void (*)(std::array<unsigned char, KEY_BYTES>*)>;

KeyPtr new_key_buffer() {
    return KeyPtr(new std::array<unsigned char, KEY_BYTES>{}, [](std::array<unsigned char, KEY_BYTES>* k) {
        sodium_memzero(k->data(), k->size());
        delete k;
    });
}

// Reads the key file: a regular file of exactly KEY_BYTES bytes, private to the user.
Result<KeyPtr> read_key_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        if (errno == ENOENT) return Error{ErrorKind::NotFound, "no key file"};
        return sys_error(fmt::format("open key file '{}'", file.string()), errno);
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return sys_error("stat key file", errno);
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KEY_BYTES))
        return Error{ErrorKind::InvalidInput, fmt::format("key file '{}' is damaged", file.string())};
    if ((st.st_mode & 077) != 0) {
        log_warn(LOG_TARGET, "key file '{}' was readable by others; restricting it to its owner", file.string());
        if (::fchmod(fd.fd, 0600) != 0) return sys_error("restrict key file", errno);
    }
    auto key = new_key_buffer();
    std::size_t got = 0;
    while (got < KEY_BYTES) {
        ssize_t n = ::read(fd.fd, key->data() + got, KEY_BYTES - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return sys_error("read key file", n < 0 ? errno : EIO);
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Writes a new key through a private temporary file and a link, so a key file is never
// half-written and an existing one is never replaced.
Result<void> write_key_file(const fs::path& file, const std::array<unsigned char, KEY_BYTES>& key) {
    std::string tmpl = (file.parent_path() / ".credentials.key.XXXXXX").string();
    int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (raw < 0) return sys_error("create key file", errno);
    Fd fd(raw);
    std::size_t put = 0;
    while (put < KEY_BYTES) {
        ssize_t n = ::write(fd.fd, key.data() + put, KEY_BYTES - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::unlink(tmpl.c_str());
            return sys_error("write key file", err);
        }
        put += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return sys_error("sync key file", err);
    }
    int linked = ::link(tmpl.c_str(), file.c_str());
    int err = errno;
    ::unlink(tmpl.c_str());
    if (linked != 0 && err != EEXIST) return sys_error("install key file", err);
    return {};
}

Error key_unavailable(std::string_view why) {
    return Error{ErrorKind::Io,
                 fmt::format("the credential key (Secret Service item \"{}\", {} \"{}\") cannot be read: {}; "
                             "sealed values are kept and open again once the Secret Service answers",
                             KEY_LABEL, "purpose", SECRET_PURPOSE, why)};
}

bool refuses_new_key(const VaultOptions& options) {
    return options.sealed_values_exist && options.sealed_values_exist();
}

Result<KeyPtr> key_from_file(const fs::path& folder, const VaultOptions& options) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("create '{}': {}", folder.string(), ec.message())};
    fs::path file = folder / KEY_FILE_NAME;
    auto existing = read_key_file(file);
    if (existing || existing.error().kind != ErrorKind::NotFound) return existing;
    // Sealed values without a key file were sealed under a key held elsewhere.
    if (refuses_new_key(options)) return key_unavailable("no key file exists and the Secret Service gave no key");
    auto key = new_key_buffer();
    randombytes_buf(key->data(), key->size());
    if (auto w = write_key_file(file, *key); !w) return w.error();
    return read_key_file(file);  // another process may have won the race
}

// Cancels its GCancellable once the credential store limit has passed, so that a Secret
// Service call waiting on a prompt nobody answers gives up.
class CancelAtLimit {
public:
    CancelAtLimit() : cancellable_(g_cancellable_new()) {
        timer_ = std::jthread([this](std::stop_token stop) {
            platform_base::threads::ensure_signal_stack();
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any cv;
            if (!cv.wait_for(lock, stop, credential_store_limit(), [] { return false; }) && !stop.stop_requested())
                g_cancellable_cancel(cancellable_);
        });
    }
    ~CancelAtLimit() {
        timer_.request_stop();
        timer_.join();
        g_object_unref(cancellable_);
    }
    CancelAtLimit(const CancelAtLimit&) = delete;
    CancelAtLimit& operator=(const CancelAtLimit&) = delete;
    GCancellable* get() const { return cancellable_; }
    bool fired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::jthread timer_;
};

std::string no_answer_text() {
    const auto ms = credential_store_limit().count();
    const std::string limit = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
    return fmt::format("the Secret Service did not answer within {} (a keyring prompt nobody answered?)", limit);
}

enum class Lookup { Found, Absent, Locked, NoService };

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct ItemListFree {
    void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};

// Looks the key item up and, when its collection is locked, asks the service to unlock it:
// the desktop shows its own prompt. why: filled when the answer is not Found.
Lookup secret_service_lookup(std::array<unsigned char, KEY_BYTES>& out, std::string& why) {
    CancelAtLimit limit;
    GError* raw = nullptr;
    std::unique_ptr<SecretService, GObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &raw));
    GErrorPtr error(raw);
    std::unique_ptr<GList, ItemListFree> items;
    if (service) {
        std::unique_ptr<GHashTable, HashTableUnref> attributes(
            secret_attributes_build(key_schema(), "purpose", SECRET_PURPOSE, nullptr));
        // Locked items too: a locked key is not an absent one.
        items.reset(secret_service_search_sync(service.get(), key_schema(), attributes.get(), SECRET_SEARCH_ALL,
                                               limit.get(), &raw));
        error.reset(raw);
    }
    auto failed = [&](std::string_view what) {
        if (limit.fired()) {
            why = no_answer_text();
            log_warn(LOG_TARGET, "{}", why);
            return Lookup::Locked;
        }
        why = fmt::format("the Secret Service is not available ({}: {})", what, error ? error->message : "no answer");
        log_info(LOG_TARGET, "{}", why);
        return Lookup::NoService;
    };
    if (error || !service) return failed("search");
    if (!items) {
        why = "the Secret Service holds no key item";
        return Lookup::Absent;
    }
    auto* item = static_cast<SecretItem*>(items.get()->data);
    if (secret_item_get_locked(item)) {
        log_info(LOG_TARGET, "the keyring holding the credential key is locked; asking the Secret Service to unlock it");
        GList one{item, nullptr, nullptr};
        GList* unlocked_raw = nullptr;
        const gint unlocked = secret_service_unlock_sync(service.get(), &one, limit.get(), &unlocked_raw, &raw);
        std::unique_ptr<GList, ItemListFree> unlocked_list(unlocked_raw);
        error.reset(raw);
        if (limit.fired()) return failed("unlock");
        if (unlocked <= 0 && secret_item_get_locked(item)) {
            why = "the keyring is locked (unlock it when the desktop asks; the next use asks again)";
            log_warn(LOG_TARGET, "{}", why);
            return Lookup::Locked;
        }
    }
    if (!secret_item_load_secret_sync(item, limit.get(), &raw)) {
        error.reset(raw);
        return failed("read the key");
    }
    std::unique_ptr<SecretValue, SecretValueUnref> secret(secret_item_get_secret(item));
    SecretPtr value(secret ? g_strdup(secret_value_get_text(secret.get())) : nullptr);
    if (!value) {
        why = "the key item in the Secret Service holds no readable value";
        log_warn(LOG_TARGET, "{}", why);
        return Lookup::NoService;
    }
    auto bytes = from_base64(value.get());
    if (!bytes || bytes->size() != KEY_BYTES) {
        why = "the key stored in the Secret Service is damaged";
        log_warn(LOG_TARGET, "{}", why);
        if (bytes) sodium_memzero(bytes->data(), bytes->size());
        return Lookup::NoService;
    }
    std::memcpy(out.data(), bytes->data(), KEY_BYTES);
    sodium_memzero(bytes->data(), bytes->size());
    return Lookup::Found;
}

// Runs a vault's Secret Service calls in a main context of its own. GDBus proxies bind their
// signal subscriptions to the context they are made in and, once dropped, hand the freeing of
// their subscription data (a GWeakRef per signal) to that context. libsecret's *_sync calls
// make proxies inside a private context they never run again, so that data was lost (three
// 8-byte leaks per stored key). Here every proxy is made in our context, and the context is
// drained after the service is disconnected, so the frees run.
class SecretServiceSession {
public:
    SecretServiceSession() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~SecretServiceSession() {
        secret_service_disconnect();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
};

bool secret_service_store(const SecretServiceSession& session, const std::array<unsigned char, KEY_BYTES>& key) {
    std::string text = to_base64(key.data(), key.size());
    CancelAtLimit limit;
    // The asynchronous call, run to its end in the session's context (see above).
    GAsyncResult* result = nullptr;
    secret_password_store(
        key_schema(), SECRET_COLLECTION_DEFAULT, KEY_LABEL, text.c_str(), limit.get(),
        [](GObject*, GAsyncResult* r, gpointer out) { *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(r)); },
        &result, "purpose", SECRET_PURPOSE, nullptr);
    while (!result) g_main_context_iteration(session.context(), TRUE);
    sodium_memzero(text.data(), text.size());
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_finish(result, &raw);
    g_object_unref(result);
    GErrorPtr error(raw);
    if (!ok) {
        log_info(LOG_TARGET, "Secret Service refused the key ({}); using the key file",
                 error ? error->message : "unknown");
        return false;
    }
    return true;
}

}  // namespace

fs::path default_key_folder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "com.quorumlane.app";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "com.quorumlane.app";
}

CredentialVault::CredentialVault(std::unique_ptr<Key> key, KeySource source)
    : key_(std::move(key)), source_(source) {}

CredentialVault::~CredentialVault() = default;

namespace {

bool key_is_in_secret_service(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / KEY_IN_SECRET_SERVICE_MARKER, ec);
}

// Best effort: without the marker a later start falls back to the older, weaker rule.
void mark_key_in_secret_service(const fs::path& folder) {
    if (key_is_in_secret_service(folder)) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto written = platform_base::fs::write_file_atomic(folder / KEY_IN_SECRET_SERVICE_MARKER, "secret-service\n", 0600);
    if (!written) log_warn(LOG_TARGET, "cannot record that the credential key lives in the Secret Service: {}",
                           written.error().message);
}

}  // namespace

Result<std::shared_ptr<CredentialVault>> CredentialVault::open(const VaultOptions& options) {
    if (!sodium_ready()) return Error{ErrorKind::Internal, "libsodium could not be initialised"};
    fs::path folder = options.key_folder.empty() ? default_key_folder() : options.key_folder;
    auto key = std::make_unique<Key>();
    const bool in_service = key_is_in_secret_service(folder);
    auto service_vault = [&] {
        mark_key_in_secret_service(folder);
        return std::shared_ptr<CredentialVault>(new CredentialVault(std::move(key), KeySource::SecretService));
    };

    std::string why = "no session bus is reachable";
    if (options.try_secret_service && session_bus_reachable()) {
        // The key stays in memory: no later call needs the connection, and a service that
        // restarts meanwhile is met afresh by the next open.
        SecretServiceSession session;
        switch (secret_service_lookup(key->bytes, why)) {
            case Lookup::Found:
                return service_vault();
            case Lookup::Absent: {
                if (in_service) break;
                // Keep values sealed earlier under a key file readable after the move.
                auto from_file = read_key_file(folder / KEY_FILE_NAME);
                if (from_file) std::memcpy(key->bytes.data(), (*from_file)->data(), KEY_BYTES);
                else if (refuses_new_key(options)) return key_unavailable(why);
                else randombytes_buf(key->bytes.data(), KEY_BYTES);
                if (secret_service_store(session, key->bytes)) return service_vault();
                break;
            }
            case Lookup::Locked:
                // Never a new key while the old one may only be locked away.
                return key_unavailable(why);
            case Lookup::NoService:
                break;
        }
    }
    // The key file, if any, is not the key the sealed values need.
    if (in_service) return key_unavailable(why);
    auto file_key = key_from_file(folder, options);
    if (!file_key) return file_key.error();
    std::memcpy(key->bytes.data(), (*file_key)->data(), KEY_BYTES);
    return std::shared_ptr<CredentialVault>(new CredentialVault(std::move(key), KeySource::KeyFile));
}

Result<std::string> CredentialVault::seal(std::string_view clear) const {
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                              key_->bytes.data()) != 0)
        return Error{ErrorKind::Internal, "sealing the credential failed"};
    return std::string(SEALED_PREFIX) + to_base64(box.data(), box.size());
}

Result<std::string> CredentialVault::unseal(std::string_view stored) const {
    if (!is_sealed(stored)) return std::string(stored);
    auto box = from_base64(stored.substr(SEALED_PREFIX.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return Error{ErrorKind::InvalidInput, "sealed credential is damaged"};
    std::string clear(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   box->data() + crypto_secretbox_NONCEBYTES,
                                   box->size() - crypto_secretbox_NONCEBYTES, box->data(), key_->bytes.data()) != 0)
        return Error{ErrorKind::InvalidInput,
                     "sealed credential cannot be opened (altered, or sealed under another key)"};
    return clear;
}

namespace {
using VaultResult = Result<std::shared_ptr<CredentialVault>>;

std::atomic<std::chrono::milliseconds::rep> g_store_limit_ms{CREDENTIAL_STORE_LIMIT.count()};

// The mutex guards these two only and is never held across a Secret Service call: one
// opening runs at a time on a thread of its own, and every caller waits for it with the
// limit, so a prompt nobody answers holds no caller for longer than that.
std::mutex default_mutex;
std::shared_ptr<CredentialVault> default_instance;
std::optional<std::shared_future<VaultResult>> default_opening;

// The opening's thread; joined at the end of the process. Each Secret Service call it makes
// gives up at the credential store limit, so that join is bounded.
runtime::ThreadOwner& vault_openers() {
    static runtime::ThreadOwner owner;
    return owner;
}

bool finished(const std::shared_future<VaultResult>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
}  // namespace

std::chrono::milliseconds credential_store_limit() { return std::chrono::milliseconds(g_store_limit_ms.load()); }
void set_credential_store_limit(std::chrono::milliseconds limit) { g_store_limit_ms.store(limit.count()); }

Result<std::shared_ptr<CredentialVault>> default_vault(std::function<bool()> sealed_values_exist) {
    std::shared_future<VaultResult> opening;
    {
        std::lock_guard lock(default_mutex);
        if (default_instance) return default_instance;
        // A finished opening that failed is tried afresh: the keyring may be unlocked by now.
        if (default_opening && finished(*default_opening) && !default_opening->get()) default_opening.reset();
        if (!default_opening) {
            // Asked here, on the caller's thread, while what it reads is sure to live.
            const bool sealed = sealed_values_exist && sealed_values_exist();
            auto task = std::make_shared<std::packaged_task<VaultResult()>>([sealed] {
                return CredentialVault::open(
                    {.key_folder = {}, .try_secret_service = true, .sealed_values_exist = [sealed] { return sealed; }});
            });
            default_opening = task->get_future().share();
            try {
                vault_openers().start("vault-open", [task](std::stop_token) { (*task)(); });
            } catch (const std::system_error& e) {
                default_opening.reset();
                return Error{ErrorKind::Internal, fmt::format("open the credential store: {}", e.what())};
            }
        }
        opening = *default_opening;
    }
    if (opening.wait_for(credential_store_limit()) != std::future_status::ready)
        return Error{ErrorKind::Timeout, key_unavailable(no_answer_text()).message};
    VaultResult opened = opening.get();
    std::lock_guard lock(default_mutex);
    if (!opened) return opened.error();
    if (!default_instance) default_instance = *opened;
    return default_instance;
}

void set_default_vault(std::shared_ptr<CredentialVault> vault) {
    std::lock_guard lock(default_mutex);
    default_instance = std::move(vault);
    default_opening.reset();
}

}  // namespace ql::platform::credentials
