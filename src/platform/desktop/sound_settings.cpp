#include "platform/desktop/sound_settings.h"
#include "platform_base/threads/signal_stack.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace ql::platform {
namespace {

std::optional<std::string> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const std::string candidate = std::string(dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::vector<std::string>>& sound_settings_programs() {
    static const std::vector<std::vector<std::string>> programs = {
        {"pavucontrol"},
        {"pavucontrol-qt"},
        {"gnome-control-center", "sound"},
        {"systemsettings", "kcm_pulseaudio"},
    };
    return programs;
}

Result<void> open_sound_settings() {
    for (const auto& args : sound_settings_programs()) {
        const auto program = find_on_path(args[0]);
        if (!program) continue;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environ);
        if (rc != 0) return Error{ErrorKind::Process, fmt::format("{} (os error {})", std::strerror(rc), rc)};
        // Reaped in the background so it leaves no zombie; nobody waits for the result.
        std::thread([pid] {
            platform_base::threads::ensure_signal_stack();
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
    return Error{ErrorKind::Unsupported, "no sound settings program is installed"};
}

}  // namespace ql::platform
