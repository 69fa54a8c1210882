/*
 * Writes a bus configuration, forks and execs dbus-daemon on it, and reads the address the daemon
 * prints into a pipe. The constructor returns after a newline or end of file on that pipe; the
 * destructor terminates and reaps the child.
 */
#include "support/private_session_bus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace ql::test {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (folder / "session-bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // Built before the fork, so the child only has to rearrange descriptors and exec.
    const std::string config_arg = "--config-file=" + config.string();
    int out[2];
    if (::pipe(out) != 0) return;
    daemon_ = ::fork();
    // The child's standard output becomes the pipe, where --print-address=1 writes. When execlp
    // fails, the pipe closes with nothing written and address_ stays empty.
    if (daemon_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The daemon prints its address once it listens; end of file: it did not start.
    char c = 0;
    while (daemon_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
}

PrivateSessionBus::~PrivateSessionBus() {
    // Covers a failed pipe or fork: kill with pid -1 would signal every process this user may
    // signal.
    if (daemon_ <= 0) return;
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
}

}  // namespace ql::test
