/*
 * Launches programs with fork and execve under an adjusted copy of this process's environment.
 * Both launchers build the argument and environment arrays before forking, so the child only makes
 * system calls until it is replaced. One launcher returns the process id and leaves waiting to the
 * caller; the other blocks until the child ends and gathers its output through temporary files.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ql::test {
namespace fs = std::filesystem;

static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {

// An environment and argument list in the form execve takes, owning its strings.
struct ExecImage {
    std::vector<std::string> env_strings;
    std::vector<std::string> arg_strings;
    std::vector<char*> envp;
    std::vector<char*> args;

    // Copies the current environment into a map, applies the changes, then flattens it. The
    // pointer arrays refer to this object's own strings, so a copied image would still point into
    // the original.
    ExecImage(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& changes)
        : arg_strings(argv) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A and "b=c".
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : changes) {
            if (v) env[k] = *v;
            else env.erase(k);
        }
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        // Pointers are taken only once the vector is complete, since its growth would move the
        // strings.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : arg_strings) args.push_back(s.data());
        args.push_back(nullptr);
    }
};

}  // namespace

pid_t start_child(const fs::path& exe, const std::map<std::string, std::optional<std::string>>& env,
                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ExecImage image(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        execve(image.args[0], image.args.data(), image.envp.data());
        // _exit skips the exit handlers and stdio flushing the child inherited from its parent.
        _exit(127);
    }
    return pid;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    ExecImage image(argv, options.env);
    auto& args = image.args;
    auto& envp = image.envp;

    // Files take any amount of output while the parent merely waits; a full pipe nobody reads
    // would stall the child.
    char out_tmpl[] = "/tmp/ql-child-out-XXXXXX";
    char err_tmpl[] = "/tmp/ql-child-err-XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);

    ChildResult result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // The directory changes before execve, so a relative program path resolves against `cwd`.
        // Exit code 126 marks a failed chdir, 127 a failed execve.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    // After a signal exit_code keeps its -1, which tells it from a normal exit.
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    close(out_fd);
    close(err_fd);
    result.out = slurp(out_tmpl);
    result.err = slurp(err_tmpl);
    fs::remove(out_tmpl);
    fs::remove(err_tmpl);
    return result;
}

fs::path build_dir() {
    const char* d = std::getenv("QL_BUILD_DIR");
    return d ? fs::path(d) : fs::current_path();
}

fs::path build_binary(const std::string& name) { return build_dir() / "bin" / name; }

}  // namespace ql::test
