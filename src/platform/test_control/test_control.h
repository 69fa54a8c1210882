#pragma once
// A control socket for GUI tests, compiled in only with the test-hooks build option: lists
// windows with geometry and visibility, evaluates script in a window, writes PNG snapshots,
// emits events, resizes and closes windows, and runs operations the application adds.
// One JSON request a line, one JSON answer a line ({"ok":true,…} or {"ok":false,"error":…}).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::platform::shell {
class Shell;
}

namespace ql::platform::test_control {

class TestControl {
public:
    using Op = std::function<nlohmann::json(const nlohmann::json& request)>;
    virtual ~TestControl() = default;
    virtual void add_op(std::string name, Op op) = 0;
};

// Listens on $QL_TEST_CONTROL_SOCKET when the hooks are compiled in and the variable is set;
// nullptr otherwise.
std::unique_ptr<TestControl> start_if_requested(shell::Shell& shell);

// $QL_TEST_CLOSE_LIMIT_MS when the hooks are compiled in: a shorter wait for a close during a
// recording.
std::optional<std::chrono::milliseconds> close_limit_override();
// $QL_TEST_CHECKPOINT_SECONDS and $QL_TEST_HELD_AUDIO_SECONDS when the hooks are compiled in:
// a recording's checkpoint interval and the audio it holds in memory while its folder takes
// no more, short enough for a test to pass several of them.
std::optional<std::uint32_t> checkpoint_seconds_override();
std::optional<double> held_audio_limit_override();

}  // namespace ql::platform::test_control
