#pragma once
// A private PulseAudio daemon for tests, with the devices every audio test expects:
//   "Speakers_Test"   null sink, 48 kHz, float, stereo (the default output)
//   "micfeed"         null sink, 44.1 kHz, s16, mono (play speech here to "speak")
//   "Microphone_Test" remap source on micfeed.monitor (the default input)
// While a daemon lives, the test process's PULSE_SERVER, HOME and XDG folders point into its
// temporary folder, so neither the tests nor the tools they run touch the real ones.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ql::test {

// Runs a program (no shell) and waits; returns its exit status, -1 when it could not run.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// A child process that is killed and reaped when the handle goes away.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ~ChildProcess();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int wait();  // exit status
    void kill();

private:
    pid_t pid_ = -1;
};
ChildProcess spawn_program(const std::vector<std::string>& argv);

class PulseDaemon {
public:
    // Starts the daemon and waits until it answers; fails the test when it cannot.
    static std::unique_ptr<PulseDaemon> start();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Stops the daemon early; PULSE_SERVER keeps pointing at its vanished socket.
    void stop();

    const std::filesystem::path& dir() const { return dir_; }
    // The daemon's process, e.g. to stop it with SIGSTOP.
    pid_t pid() const { return daemon_.pid(); }
    std::string server() const;

    // pactl against this daemon; returns its exit status.
    int pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // Plays a sound file into a sink with paplay, in the background.
    ChildProcess play(const std::filesystem::path& file, const std::string& sink) const;
    // Speech made with espeak-ng and converted with sox (s16, mono, the given rate).
    std::filesystem::path make_speech(const std::string& text, int sample_rate = 44100);

private:
    PulseDaemon() = default;
    std::filesystem::path dir_;
    ChildProcess daemon_;
    std::vector<std::pair<std::string, std::string>> saved_env_;  // name, old value ("\x01" = unset)
    int speech_count_ = 0;
};

// A test with its own daemon (each test process starts one).
class PulseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<PulseDaemon> pulse_;
};

}  // namespace ql::test
