/*
 * Launches external programs with posix_spawnp and builds on that a private PulseAudio daemon with
 * its own folder, environment and devices. ChildProcess owns one pid, so that the process is ended
 * and reaped once. PulseDaemon::start writes the device script, switches the environment, launches
 * the daemon and polls it with pactl until it answers. Its destructor stops the daemon before it
 * restores the environment and removes the folder.
 */
#include "support/pulse_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace ql::test {

namespace fs = std::filesystem;

namespace {

// Marks a variable that was not set at all; an empty string could not, as a variable may be set
// and empty.
constexpr const char* UNSET = "\x01";

pid_t spawn_raw(const std::vector<std::string>& argv, int out_fd, const std::string& log_path) {
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which must stay alive until the spawn call
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and error share one target: the caller's pipe, else the log in append mode,
    // else /dev/null.
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    } else {
        const char* target = log_path.empty() ? "/dev/null" : log_path.c_str();
        posix_spawn_file_actions_addopen(&actions, 1, target, O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    // Returns an error number rather than setting errno; the program is looked up in PATH.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal has no exit status and gives -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* output) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made on 1 and 2
    // do not carry the flag and survive the exec.
    if (output && pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn_raw(argv, output ? fds[1] : -1, "");
    if (output) {
        // While the parent holds the write end open, the read loop below would never see end of
        // file.
        close(fds[1]);
        // Output is drained before the wait, because a child blocked on a full pipe would never
        // exit.
        if (pid > 0) {
            char buf[4096];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    if (pid <= 0) return -1;
    return wait_status(pid);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The process held so far is ended first; once its pid is overwritten nobody could reap
        // it.
        kill();
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { kill(); }

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int rc = wait_status(pid_);
    // The system may reuse a reaped pid, so it is forgotten and a later kill() does nothing.
    pid_ = -1;
    return rc;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gets 100 polls 20 ms apart, about 2 s. A process halted with SIGSTOP does not act on
    // it, but SIGKILL ends that one too.
    for (int i = 0; i < 100; ++i) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    wait_status(pid_);
    pid_ = -1;
}

ChildProcess spawn_program(const std::vector<std::string>& argv) {
    return ChildProcess(spawn_raw(argv, -1, ""));
}

std::unique_ptr<PulseDaemon> PulseDaemon::start() {
    // From here on each early return runs the destructor, which undoes whatever has been set up so
    // far.
    std::unique_ptr<PulseDaemon> d(new PulseDaemon());
    char tmpl[] = "/tmp/ql-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        ADD_FAILURE() << "cannot create a temporary folder";
        return nullptr;
    }
    d->dir_ = tmpl;
    const fs::path home = d->dir_ / "home", run = d->dir_ / "run";
    fs::create_directories(home / ".config");
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);

    {
        // The inner scope closes the stream, so the script is written out before the daemon reads
        // it.
        std::ofstream pa(d->dir_ / "test.pa");
        pa << "load-module module-native-protocol-unix socket=" << (d->dir_ / "native").string()
           << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=Speakers_Test format=float32le rate=48000 "
              "channels=2 sink_properties=device.description=Speakers_Test\n"
           << "load-module module-null-sink sink_name=micfeed format=s16le rate=44100 channels=1 "
              "sink_properties=device.description=micfeed\n"
           << "load-module module-remap-source source_name=Microphone_Test master=micfeed.monitor "
              "source_properties=device.description=Microphone_Test\n"
           << "set-default-sink Speakers_Test\n"
           << "set-default-source Microphone_Test\n";
    }

    // Must be set before the launch, since spawn_raw hands the child the environment as it is at
    // that moment.
    const std::pair<const char*, std::string> env[] = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_RUNTIME_DIR", run.string()},
        {"PULSE_SERVER", "unix:" + (d->dir_ / "native").string()},
    };
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        d->saved_env_.emplace_back(name, old ? old : UNSET);
        setenv(name, value.c_str(), 1);
    }

    const std::vector<std::string> argv = {
        "pulseaudio", "-n", "-F", (d->dir_ / "test.pa").string(), "--system=false",
        "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
        "--log-target=stderr"};
    d->daemon_ = ChildProcess(spawn_raw(argv, -1, (d->dir_ / "daemon.log").string()));
    // running() only says that a pid is held; a daemon that exits early shows up as the timeout
    // below.
    if (!d->daemon_.running()) {
        ADD_FAILURE() << "cannot start pulseaudio";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // The socket can appear before the server answers, so pactl must succeed too; the file
        // check spares running it too early.
        if (fs::exists(d->dir_ / "native") && d->pactl({"info"}) == 0) return d;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string log;
    std::ifstream in(d->dir_ / "daemon.log");
    log.assign(std::istreambuf_iterator<char>(in), {});
    ADD_FAILURE() << "pulseaudio did not answer; its log:\n" << log;
    return nullptr;
}

PulseDaemon::~PulseDaemon() {
    stop();
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second == UNSET)
            unsetenv(it->first.c_str());
        else
            setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void PulseDaemon::stop() { daemon_.kill(); }

std::string PulseDaemon::server() const { return "unix:" + (dir_ / "native").string(); }

int PulseDaemon::pactl(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"pactl", "--server=" + server()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    return run_program(argv, output ? output : &ignored);
}

ChildProcess PulseDaemon::play(const fs::path& file, const std::string& sink) const {
    return spawn_program({"paplay", "--server=" + server(), "-d", sink, file.string()});
}

fs::path PulseDaemon::make_speech(const std::string& text, int sample_rate) {
    // A new number per call keeps earlier speech files intact, even while one is still being
    // played.
    const int n = speech_count_++;
    const fs::path raw = dir_ / ("speech-raw-" + std::to_string(n) + ".wav");
    const fs::path out = dir_ / ("speech-" + std::to_string(n) + ".wav");
    std::string log;
    if (run_program({"espeak-ng", "-w", raw.string(), text}, &log) != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << log;
        // The empty path tells the caller that there is no file; the test is already marked as
        // failed.
        return {};
    }
    if (run_program({"sox", raw.string(), "-r", std::to_string(sample_rate), "-c", "1", "-b", "16",
                     out.string()},
                    &log) != 0) {
        ADD_FAILURE() << "sox failed: " << log;
        return {};
    }
    return out;
}

void PulseTest::SetUp() {
    pulse_ = PulseDaemon::start();
    ASSERT_NE(pulse_, nullptr);
}

void PulseTest::TearDown() { pulse_.reset(); }

}  // namespace ql::test
