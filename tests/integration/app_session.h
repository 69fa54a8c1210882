#pragma once
// The hooked program run as a user would, in a folder of its own (its logs land beside it),
// driven through its test control socket: scripts evaluated in the main window's page,
// snapshots, and the commands the page itself can call.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::test {

class AppSession {
public:
    AppSession();
    // The program `tree`/bin/quorumlane as it stands there (an installed tree), with the
    // control socket in `tree`; the tree is left in place.
    explicit AppSession(const std::filesystem::path& tree);
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Starts the program and waits for its main window's page; false when it never came.
    bool start(std::chrono::seconds limit = std::chrono::seconds(90));
    // Starts the program and returns at once.
    void launch();
    // Waits until the main window's page of the session's program has loaded; false when it
    // never came.
    bool wait_loaded(std::chrono::seconds limit = std::chrono::seconds(90));
    // Starts the program once more over the same folders, as a user's second start would, and
    // returns its process id at once; the session does not own it until `adopt`.
    pid_t launch_another(const std::vector<std::string>& args) const;
    // Takes over `pid` (from launch_another) as the session's program, once the first has ended.
    void adopt(pid_t pid) { pid_ = pid; }

    // One control request; {"ok": false, ...} on failure.
    nlohmann::json control(const nlohmann::json& request) const;
    // The value of an async function body evaluated in the page; a failure is thrown as
    // std::runtime_error with the page's message.
    nlohmann::json eval(const std::string& body) const;
    // A native command through the page's own invoke entry point.
    nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const;
    // Polls a JS expression until it is true; false when `limit` passed. Evaluation errors
    // (a page that is loading) count as false.
    bool wait_until(const std::string& expression, std::chrono::milliseconds limit) const;
    // Reloads the page and waits until its frame is drawn again.
    bool reload(std::chrono::seconds limit = std::chrono::seconds(60)) const;
    bool snapshot(const std::filesystem::path& png) const;
    // The remote service as the settings pages store it: enabled, at `url`, with `credential`.
    void use_remote_service(const std::string& url, const std::string& credential) const;
    // Recording's recognition on the remote service's `model` in `mode` ("streaming" or
    // "batch"), as the settings pages choose it.
    void choose_remote_recognition(const std::string& model, const std::string& mode) const;
    // Clicks the first element of the page matching the CSS `selector`.
    void click(const std::string& selector) const;
    // The first element matching `selector` whose text contains `text`; a test failure when
    // there is none.
    void click_text(const std::string& selector, const std::string& text) const;
    // In the open recording setup dialog: chooses the model shown as `model_name`, clears
    // "Mute microphone when recording starts" on the Audio Path tab and waits until Start can
    // be pressed. A test failure at the first step that cannot be done.
    void prepare_recording_setup(const std::string& model_name) const;
    // The exit code (128 + signal when killed), or -1 when it still runs after `limit`.
    int wait_exit(std::chrono::milliseconds limit);
    // The program's log file (empty when none was written yet).
    std::string log_text() const;

    const std::filesystem::path& root() const { return root_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path root_;
    std::filesystem::path socket_;
    bool owns_root_ = true;
    pid_t pid_ = -1;
};

// Unlocks (creating it when missing) the session keyring, as a desktop login does. Without
// it the Secret Service asks for a password in a prompt nobody can answer here, and the
// program's first stored credential waits for it.
bool unlock_session_keyring();

// A JS string literal of `text` (JSON quoting is valid JS).
std::string js_string(const std::string& text);

}  // namespace ql::test
