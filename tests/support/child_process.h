#pragma once
// Runs a program as a child process and collects its exit status and output.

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

// The build folder (QL_BUILD_DIR, set by ctest) and a binary in its bin folder.
std::filesystem::path build_dir();
std::filesystem::path build_binary(const std::string& name);

}  // namespace ql::test
