#pragma once
// A private D-Bus session for the Secret Service tests, with a real Secret Service
// (gnome-keyring) or our own peer (tests/support/secret_service_peer.py) that can be stopped
// and started again. A process keeps the first session bus it connects to, so a program of
// these tests runs each in a process of its own. The bus has no service folders, so nothing
// starts a Secret Service behind the test's back, and its socket is not the one in
// XDG_RUNTIME_DIR, so unsetting its address leaves no session bus at all.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/credentials/credential_vault.h"
#include "support/private_session_bus.h"
#include "support/temp_home.h"
#include "support/test_io.h"

extern char** environ;

namespace ql::platform::credentials::keyring_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program (argv[0] looked up in PATH) and answers its pid.
inline pid_t start(const std::vector<std::string>& args, const std::string& out_file = "/dev/null",
                   const std::string& in_file = "/dev/null") {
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
    return rc == 0 ? pid : -1;
}

inline void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

inline bool has_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline bool secrets_name_owned() {
    return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                       "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                       "grep -q 'boolean true'") == 0;
}

// Waits until the session bus has (or, with `owned` false, no longer has) a Secret Service.
inline bool wait_for_secrets(bool owned) {
    return test::wait_for([&] { return secrets_name_owned() == owned; }, 10s);
}

inline bool has_python_dbus() { return std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") == 0; }

using test::read_file;

// A private session bus and a gnome-keyring that can be stopped and started again; the
// keyring's files live in the private home, so a restart finds the same login keyring.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_program("dbus-daemon") || !has_program("gnome-keyring-daemon"))
            GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon not installed";
        fs::create_directories(run_);
        fs::permissions(run_, fs::perms::owner_all);
        bus_.emplace(home_.home() / "bus");
        ASSERT_FALSE(bus_->address().empty()) << "the session bus did not come up";
        bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
        set_default_vault(nullptr);
    }

    void TearDown() override {
        set_default_vault(nullptr);
        stop(keyring_);
        bus_.reset();
    }

    // unlocked: the password on stdin creates or unlocks the login keyring, so nothing
    // prompts; without it the keyring stays locked.
    void start_keyring(bool unlocked = true) {
        const fs::path password = home_.home() / "password";
        std::ofstream(password) << "ql-test-password";
        std::vector<std::string> args{"gnome-keyring-daemon", "--components=secrets", "--foreground"};
        if (unlocked) args.push_back("--unlock");
        keyring_ = start(args, "/dev/null", unlocked ? password.string() : "/dev/null");
        ASSERT_GT(keyring_, 0);
        ASSERT_TRUE(wait_for_secrets(true)) << "the Secret Service did not come up";
    }

    // Our own Secret Service peer (tests/support/secret_service_peer.py) holding the credential
    // key `key_text`; how an unlock prompt ends is `prompt`: "unlock", "dismiss" or "never".
    void start_peer(bool locked, const std::string& prompt) {
        std::vector<std::string> args{"/usr/bin/python3", QL_SECRET_SERVICE_PEER, "--secret", key_text,
                                      "--attribute", "purpose=settings-sealing-key",
                                      "--attribute", std::string("xdg:schema=") + KEY_SCHEMA_NAME,
                                      "--prompt", prompt, "--log", peer_log().string()};
        if (locked) args.push_back("--locked");
        keyring_ = start(args);
        ASSERT_GT(keyring_, 0);
        ASSERT_TRUE(wait_for_secrets(true)) << "the Secret Service peer did not come up";
    }
    fs::path peer_log() const { return home_.home() / "peer.log"; }
    // 32 bytes, base64: the form the vault keeps its key in.
    const std::string key_text = "cXVvcnVtbGFuZS10ZXN0LWtleS0zMi1ieXRlcy1sb24=";

    void stop_keyring() {
        stop(keyring_);
        ASSERT_TRUE(wait_for_secrets(false)) << "the Secret Service is still on the bus";
    }

    fs::path key_folder() const { return home_.config_home() / "com.quorumlane.app"; }

    test::TempHome home_;
    fs::path run_ = home_.home() / "run";
    test::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", run_.string()};
    std::optional<test::PrivateSessionBus> bus_;
    std::optional<test::ScopedEnv> bus_env_;
    pid_t keyring_ = -1;
};

}  // namespace ql::platform::credentials::keyring_test
