/*
 * Restarts by calling execve on the chosen executable with the arguments read back from
 * /proc/self/cmdline and the environment saved at startup. The target path sits behind a mutex
 * because it may be set and read on different threads.
 */
#include "platform/shell/process_restart.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/process/startup_environment.h"

namespace ql::platform::shell {
namespace {

std::mutex restart_mutex;
std::filesystem::path restart_target;

}  // namespace

void set_restart_executable(std::filesystem::path executable) {
    std::lock_guard lock(restart_mutex);
    restart_target = std::move(executable);
}

std::filesystem::path restart_executable() {
    std::lock_guard lock(restart_mutex);
    return restart_target.empty() ? std::filesystem::path("/proc/self/exe") : restart_target;
}

Result<void> restart_process() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        // The kernel ends each argument with a NUL: "app\0-v\0" gives "app" and "-v". Empty
        // arguments are kept, and a last one without its NUL runs to the end.
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) return Error{ErrorKind::Process, "restart: cannot read the command line"};
    const std::string target = restart_executable().string();
    std::vector<char*> argv;
    // These pointers borrow the strings' buffers, so `args` must stay unchanged until execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new start sees what this one saw, not the variables this run set for itself.
    auto environment = startup_environment();
    execve(target.c_str(), argv.data(), environment_pointers(environment).data());
    return Error{ErrorKind::Process, "restart '" + target + "': " + std::strerror(errno)};
}

}  // namespace ql::platform::shell
