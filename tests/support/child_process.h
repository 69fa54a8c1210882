#pragma once
// Runs a program as a child process and collects its exit status and output.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

struct ChildResult {
    int exit_code = -1;    // when it exited
    int term_signal = 0;   // when a signal ended it
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::filesystem::path cwd;                                  // empty: current
    std::map<std::string, std::optional<std::string>> env;      // nullopt unsets
};

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts `exe` with `args`, with this process's environment changed by `env`, and returns its
// process id at once (-1 when there is none). All it needs is made before the fork: in the
// child of a process with threads, an allocation can wait forever on a lock another thread held.
pid_t start_child(const std::filesystem::path& exe, const std::map<std::string, std::optional<std::string>>& env,
                  const std::vector<std::string>& args = {});

// The build folder (QL_BUILD_DIR, set by ctest) and a binary in its bin folder.
std::filesystem::path build_dir();
std::filesystem::path build_binary(const std::string& name);

}  // namespace ql::test
