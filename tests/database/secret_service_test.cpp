// Runs its own D-Bus session with a real Secret Service (gnome-keyring) and checks that the
// credential key goes there instead of into a key file. Its own executable: a process
// keeps the first session bus it connects to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials/credential_vault.h"
#include "support/temp_home.h"

extern char** environ;

namespace ql::platform::credentials {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program (argv[0] looked up in PATH) and answers its pid.
pid_t start(const std::vector<std::string>& args, const std::string& out_file = "/dev/null",
            const std::string& in_file = "/dev/null") {
    // posix_spawnp wants a null-terminated array of mutable pointers. They point into args, so
    // args must stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns an error number instead of setting errno. A failure becomes -1, which
    // the callers' ASSERT_GT rejects and stop ignores.
    return rc == 0 ? pid : -1;
}

// Waits after the signal, so the child is reaped and gone before the next step. The guard matters
// because kill treats 0 and -1 as groups of processes, the test's own included.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool has_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(SecretService, KeyLivesInTheKeyringAndNoKeyFileIsWritten) {
    if (!has_program("dbus-daemon") || !has_program("gnome-keyring-daemon"))
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon not installed";
    test::TempHome home;
    fs::path run = home.home() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", run.string());

    fs::path address_file = home.home() / "bus-address";
    // --nofork keeps the daemon under the pid that stop will signal, and --print-address=1 writes
    // its address to descriptor 1, which start has pointed at the file.
    pid_t bus = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_file.string());
    ASSERT_GT(bus, 0);
    std::string address;
    // Allows about four seconds (400 tries, 10 ms apart). The file may exist but still be empty,
    // so the loop goes on until a line was read.
    for (int i = 0; i < 400 && address.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        if (std::FILE* f = std::fopen(address_file.c_str(), "r")) {
            char buf[512] = {};
            if (std::fgets(buf, sizeof buf, f)) address = buf;
            std::fclose(f);
        }
    }
    while (!address.empty() && (address.back() == '\n')) address.pop_back();
    ASSERT_FALSE(address.empty());
    // Must be set before the keyring daemon, dbus-send and the vault run, since they find the bus
    // through this variable.
    test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address);

    // The password on stdin creates and unlocks the login keyring, so nothing prompts.
    fs::path password = home.home() / "password";
    if (std::FILE* f = std::fopen(password.c_str(), "w")) {
        std::fputs("ql-test-password", f);
        std::fclose(f);
    }
    pid_t keyring = start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}, "/dev/null",
                          password.string());
    ASSERT_GT(keyring, 0);
    bool up = false;
    // A positive pid only proves that the spawn worked; the service can be reached once its name
    // has an owner on the bus.
    for (int i = 0; i < 500 && !up; ++i) {
        std::this_thread::sleep_for(10ms);
        up = std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                         "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                         "grep -q 'boolean true'") == 0;
    }
    ASSERT_TRUE(up) << "the Secret Service did not come up";

    fs::path folder = home.config_home() / "com.quorumlane.app";
    auto vault = CredentialVault::open({.key_folder = folder});
    ASSERT_TRUE(vault.has_value()) << vault.error().message;
    EXPECT_EQ((*vault)->key_source(), KeySource::SecretService);
    EXPECT_FALSE(fs::exists(folder / KEY_FILE_NAME));
    std::string sealed = *(*vault)->seal("token-123");

    // With no key file on disk, a second vault can unseal the first one's token only if it got the
    // same key back from the keyring.
    auto again = CredentialVault::open({.key_folder = folder});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->key_source(), KeySource::SecretService);
    EXPECT_EQ(*(*again)->unseal(sealed), "token-123");

    // The keyring goes first, as it is a client of the bus.
    stop(keyring);
    stop(bus);
}

}  // namespace
}  // namespace ql::platform::credentials
