/*
 * Builds a throwaway program folder, runs the program there and drives its page through a control
 * socket. `launch` stores the process id that `wait_exit` and the destructor work on, and
 * `wait_loaded` should succeed before page scripts are sent. `invoke` and the clicks build scripts
 * for `eval`, which hands them to `control` and throws when a script fails. `wait_until` uses
 * `control` directly, so a failing script there only means another try.
 */
#include "app_session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/control_client.h"
#include "support/hooked_program.h"
#include "support/pulse_fixture.h"
#include "support/test_io.h"

namespace ql::test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string js_string(const std::string& text) { return json(text).dump(); }

bool unlock_session_keyring() {
    std::string out;
    return run_program({"sh", "-c", "printf e2e-keyring | gnome-keyring-daemon --unlock --components=secrets"},
                       &out) == 0;
}

AppSession::AppSession() {
    root_ = fs::temp_directory_path() /
            ("ql-e2e-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root_ / "bin");
    // A copy, not a link: through a symlink /proc/self/exe would name the build tree instead of
    // this folder.
    fs::copy_file(build_binary("quorumlane_hooked"), root_ / "bin" / "quorumlane");
    if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
    // The packaged files (the voice test's sample recordings) where an installed tree has them.
    if (fs::exists(build_dir() / "resources"))
        fs::create_directory_symlink(build_dir() / "resources", root_ / "resources");
    // The helper programs (llama-helper) beside the executable, as the program looks for them.
    if (fs::exists(build_dir() / "bin" / "binaries"))
        fs::create_directory_symlink(build_dir() / "bin" / "binaries", root_ / "bin" / "binaries");
    socket_ = root_ / "control.sock";
}

AppSession::AppSession(const fs::path& tree) : root_(tree), socket_(tree / "control.sock"), owns_root_(false) {}

AppSession::~AppSession() {
    // Without this guard a `pid_` of -1 would make kill signal every process the user may signal.
    // Waiting after the kill ensures that the program no longer writes into the folder while it is
    // being removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (owns_root_) fs::remove_all(root_, ec);
}

// Overwrites `pid_`, so a program started earlier must have been waited for first, or the session
// loses track of it.
void AppSession::launch() { pid_ = launch_another({}); }

pid_t AppSession::launch_another(const std::vector<std::string>& args) const {
    // Its database and web storage start empty, whatever ran before in this process.
    return start_child(root_ / "bin" / "quorumlane",
                       {{"QL_TEST_CONTROL_SOCKET", socket_.string()},
                        {"XDG_DATA_HOME", (root_ / "data").string()},
                        {"XDG_CACHE_HOME", (root_ / "cache").string()},
                        {"XDG_STATE_HOME", program_state_home(root_).string()}},
                       args);
}

bool AppSession::start(std::chrono::seconds limit) {
    launch();
    return wait_loaded(limit);
}

// Until the socket answers, the reply has no windows list and the empty default simply leads to
// another round. The limit is checked between requests and does not cut one short.
bool AppSession::wait_loaded(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
            if (w.value("label", "") == "main" && w.value("loaded", false)) return true;
        std::this_thread::sleep_for(50ms);
    }
    // A start that never ends is rare, and what shows why is gone with the process.
    describe_stuck_program(pid_, log_text());
    return false;
}

json AppSession::control(const json& request) const { return control_request(socket_, request); }

// Needs a started program, since waitpid takes -1 to mean any child. When the limit passes, `pid_`
// is kept and the destructor still ends the program.
int AppSession::wait_exit(std::chrono::milliseconds limit) {
    int code = -1;
    wait_for([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // The process is reaped, so its number may be reused; forgetting it keeps the destructor
        // from killing a stranger.
        pid_ = -1;
        // An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, limit);
    return code;
}

std::string AppSession::log_text() const { return program_log(root_); }

json AppSession::eval(const std::string& body) const {
    const auto answer = control({{"op", "eval"}, {"script", body}});
    if (!answer.value("ok", false)) throw std::runtime_error(answer.value("error", answer.dump()));
    return answer.value("value", json());
}

// The arguments' JSON is pasted in as a JS literal. A command that fails rejects the awaited
// promise, so the error surfaces as the exception from `eval`.
json AppSession::invoke(const std::string& command, const json& args) const {
    return eval("return await window.__QL_INTERNALS__.invoke(" + js_string(command) + ", " + args.dump() + ");");
}

bool AppSession::wait_until(const std::string& expression, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The text is wrapped in parentheses, so it must be a single expression without a
        // semicolon; `!!` turns a found element into a plain true.
        const auto answer = control({{"op", "eval"}, {"script", "return !!(" + expression + ");"}});
        if (answer.value("ok", false) && answer.value("value", false) == true) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

bool AppSession::reload(std::chrono::seconds limit) const {
    // The marker lives on the old page's window and vanishes with it; without it the wait could
    // pass at once on the page about to go. The timeout lets this script answer before the page
    // unloads.
    eval("window.__e2eBeforeReload = true; setTimeout(() => location.reload(), 0); return null;");
    return wait_until(
        "!window.__e2eBeforeReload && document.readyState === 'complete' && "
        "document.querySelector('[data-testid=main-button]')",
        limit);
}

void AppSession::use_remote_service(const std::string& url, const std::string& credential) const {
    invoke("api_save_setting", {{"key", "remote.service_credential"}, {"value", credential}});
    invoke("set_remote_enabled", {{"enabled", true}});
    invoke("set_remote_endpoint", {{"endpoint", url}});
}

void AppSession::choose_remote_recognition(const std::string& model, const std::string& mode) const {
    invoke("set_remote_model_choice", {{"asr", model},
                                       {"asrMode", mode},
                                       {"translate", nullptr},
                                       {"tts", nullptr},
                                       {"asrOffline", nullptr},
                                       {"summary", nullptr}});
    // `model` here is the catalogue id; the service's own model name travels in remoteAsrModel and
    // matches the one chosen above.
    invoke("api_save_transcript_config", {{"provider", "remote-qwen3-asr"},
                                          {"model", "qwen3-asr-remote"},
                                          {"apiKey", nullptr},
                                          {"authToken", nullptr},
                                          {"remoteAsrModel", model}});
}

void AppSession::click(const std::string& selector) const {
    eval("document.querySelector(" + js_string(selector) + ").click(); return null;");
}

void AppSession::click_text(const std::string& selector, const std::string& text) const {
    const auto found = eval("const e = [...document.querySelectorAll(" + js_string(selector) +
                            ")].find(e => e.textContent.includes(" + js_string(text) +
                            ")); if (!e) return false; e.click(); return true;");
    // ASSERT returns only from this function, so callers need ASSERT_NO_FATAL_FAILURE to stop too.
    ASSERT_EQ(found, true) << "no " << selector << " with the text " << text;
}

void AppSession::prepare_recording_setup(const std::string& model_name) const {
    // Generous: every step crosses the web view, and the run is sanitized on a shared machine.
    constexpr auto PAGE_LIMIT = 60s;
    ASSERT_TRUE(wait_until("[...document.querySelectorAll('[data-testid=setup-dialog] button')]"
                           ".some(b => b.textContent.includes(" + js_string(model_name) + "))",
                           PAGE_LIMIT))
        << "the chooser does not offer the loopback model";
    ASSERT_NO_FATAL_FAILURE(click_text("[data-testid=setup-dialog] button", model_name));
    ASSERT_NO_FATAL_FAILURE(click_text("[data-testid=setup-dialog] [role=tab]", "Audio Path"));
    ASSERT_TRUE(wait_until("document.querySelector('[data-testid=setup-dialog] input[type=checkbox]')", 10s));
    // Clicks only a checked box, as a click toggles it. null means that no such box was found,
    // true that the click did not clear it; both fail.
    ASSERT_EQ(eval("const box = [...document.querySelectorAll('[data-testid=setup-dialog] label')]"
                   ".find(l => l.textContent.includes('Mute microphone when recording starts'))"
                   "?.querySelector('input'); if (!box) return null; if (box.checked) box.click(); return box.checked;"),
              false)
        << "the mute choice could not be cleared";
    ASSERT_TRUE(wait_until("!document.querySelector('[data-testid=setup-start]').disabled", 10s));
}

bool AppSession::snapshot(const fs::path& png) const {
    // file_size throws for an absent file, so the exists check has to come first.
    return control({{"op", "snapshot"}, {"path", png.string()}}).value("ok", false) && fs::exists(png) &&
           fs::file_size(png) > 0;
}

}  // namespace ql::test
