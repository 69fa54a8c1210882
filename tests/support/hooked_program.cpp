/*
 * Runs a private copy of the program as a child process and talks to it over its control socket.
 * Construction lays out the folder, start() launches the child and polls until the main window has
 * loaded, and wait_exit() or the destructor reaps it. The child's pid is the state that ties these
 * together: it is positive only while there is a child left to reap.
 */
#include "support/hooked_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/control_client.h"

namespace ql::test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

HookedProgram::HookedProgram(const fs::path& dir) : root_(dir), socket_(dir / "control.sock"), data_home_(dir / "data") {
    fs::create_directories(root_ / "bin");
    // copy_file throws when the target exists, so each instance needs a folder without an earlier
    // copy.
    fs::copy_file(build_binary("quorumlane_hooked"), root_ / "bin" / "quorumlane");
    if (fs::exists(build_dir() / "lib")) fs::create_directory_symlink(build_dir() / "lib", root_ / "lib");
}

HookedProgram::~HookedProgram() {
    // The check matters: kill() with -1 would signal every process the user may signal. The
    // waitpid afterwards leaves no zombie behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

fs::path HookedProgram::models_dir() const { return data_home_ / "com.quorumlane.app" / "models"; }

bool HookedProgram::start(std::chrono::seconds limit) {
    const auto exe = root_ / "bin" / "quorumlane";
    pid_ = start_child(exe, {{"QL_TEST_CONTROL_SOCKET", socket_.string()},
                             {"XDG_DATA_HOME", data_home_.string()},
                             {"XDG_STATE_HOME", program_state_home(root_).string()}});
    const bool loaded = wait_for([&] {
        // Missing fields fall back to "not loaded", so an incomplete answer just means another
        // poll.
        for (const auto& w : control({{"op", "windows"}}).value("windows", json::array()))
            if (w.value("label", "") == "main" && w.value("loaded", false)) return true;
        return false;
    }, limit);
    // The child is left running on a timeout, so its stacks can still be read; the destructor ends
    // it.
    if (!loaded) describe_stuck_program(pid_, program_log(root_));
    return loaded;
}

json HookedProgram::control(const json& request) const { return control_request(socket_, request); }

fs::path program_state_home(const fs::path& root) { return root / "state"; }

fs::path program_log_dir(const fs::path& root) { return program_state_home(root) / "quorumlane" / "logs"; }

std::string program_log(const std::filesystem::path& root) {
    std::error_code ec;
    // With the error code, a missing log folder gives an empty iteration and so an empty string.
    for (const auto& e : std::filesystem::directory_iterator(program_log_dir(root), ec))
        if (e.path().filename().string().starts_with("app_")) return read_file(e.path());
    return {};
}

void describe_stuck_program(pid_t pid, const std::string& log) {
    std::fprintf(stderr, "--- the program's log ---\n%s\n", log.c_str());
    if (pid <= 0) return;
    // gdb runs under a limit of 120 seconds so that a hanging debugger cannot block the test run.
    const auto stacks =
        run_child({"/usr/bin/timeout", "120", "/usr/bin/gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex", "thread apply all bt"});
    std::fprintf(stderr, "--- its threads ---\n%s\n%s\n", stacks.out.c_str(), stacks.err.c_str());
    const auto processes = run_child({"/bin/ps", "-e", "-o", "pid,ppid,stat,etime,time,args", "--forest"});
    std::fprintf(stderr, "--- processes ---\n%s\n", processes.out.c_str());
}

int wait_child_exit(pid_t& pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs. The check comes before the
        // deadline, so even a limit of 0 looks once. Exit code 3 gives 3; death by SIGKILL (9)
        // gives 128 + 9 = 137.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

int HookedProgram::wait_exit(std::chrono::milliseconds limit) { return wait_child_exit(pid_, limit); }

}  // namespace ql::test
