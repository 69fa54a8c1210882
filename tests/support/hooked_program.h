#pragma once
// The built program with its test control socket, run from a copy in a folder of its own
// with private data and state folders (its logs land in the state folder), as the
// program-level tests need it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_io.h"

namespace ql::test {

// Reaps the child `pid`: its exit code (128 + signal when killed), or -1 when it still runs
// after `limit`. A reaped child's pid becomes -1.
int wait_child_exit(pid_t& pid, std::chrono::milliseconds limit);
// Prints what shows where a program that never finished starting stands: its log, every
// thread's stack and the processes around it (its web processes among them).
void describe_stuck_program(pid_t pid, const std::string& log);
// The state folder (XDG_STATE_HOME) of a program copied into `root`/bin, and its logs folder.
std::filesystem::path program_state_home(const std::filesystem::path& root);
std::filesystem::path program_log_dir(const std::filesystem::path& root);
// The running log a program copied into `root`/bin writes ("app_…" in its logs folder); "" when none.
std::string program_log(const std::filesystem::path& root);

class HookedProgram {
public:
    // Copies the hooked program into `dir`/bin (with the build's shared libraries beside it).
    explicit HookedProgram(const std::filesystem::path& dir);
    ~HookedProgram();
    HookedProgram(const HookedProgram&) = delete;
    HookedProgram& operator=(const HookedProgram&) = delete;

    // Where the program keeps its models (the data folder is private to this copy).
    std::filesystem::path models_dir() const;

    // Starts the program and waits until its main window's page has loaded.
    bool start(std::chrono::seconds limit = std::chrono::seconds(60));
    nlohmann::json control(const nlohmann::json& request) const;
    // The exit code (128 + signal when killed), or -1 when it is still running after `limit`.
    int wait_exit(std::chrono::milliseconds limit);

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_, socket_, data_home_;
    pid_t pid_ = -1;
};

}  // namespace ql::test
