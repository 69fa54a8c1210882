#include "platform/desktop/sound_settings.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/process/startup_environment.h"
#include "runtime/thread_owner.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

extern char** environ;

namespace ql::platform {
namespace {

// The threads that reap the settings programs started; joined at the end of the process,
// which leaves a program still open running on its own.
runtime::ThreadOwner& sound_settings_reapers() {
    static runtime::ThreadOwner owner;
    return owner;
}

// Waits for the program's end, or for the owner's stop, and reaps it so it leaves no zombie.
void reap_sound_settings_program(pid_t pid, const std::stop_token& stop) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (pidfd >= 0 && wake >= 0) {
        std::stop_callback on_stop(stop, [wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        });
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (wake >= 0) ::close(wake);
}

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
        auto environment = startup_environment();
        const int rc = ::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(),
                                     environment_pointers(environment).data());
        if (rc != 0) return Error{ErrorKind::Process, fmt::format("{} (os error {})", std::strerror(rc), rc)};
        // Reaped in the background so it leaves no zombie; nobody waits for the result.
        try {
            sound_settings_reapers().start("sound-reaper", [pid](std::stop_token stop) {
                reap_sound_settings_program(pid, stop);
            });
        } catch (const std::system_error&) {
            // Without a reaper the program still opens; it stays a zombie once closed.
        }
        return {};
    }
    return keyed_error(ErrorKind::Unsupported, message_keys::NO_SOUND_SETTINGS, {});
}

}  // namespace ql::platform
