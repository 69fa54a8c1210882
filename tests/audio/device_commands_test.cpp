// The device commands against a private PulseAudio daemon.
#include "audio/devices/device_commands.h"

#include <signal.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"

#include "audio/devices/device_discovery.h"
#include "common/log.h"
#include "platform/audio/pulse_mainloop.h"
#include "support/pulse_fixture.h"

namespace ql::audio {
namespace {

// The base fixture supplies the daemon as pulse_, and the tests below stop it outright or suspend
// it by its pid. The expected strings rely on its devices being named Speakers_Test and
// Microphone_Test.
class DeviceCommandsTest : public test::PulseTest {};

TEST_F(DeviceCommandsTest, DeviceListAndActiveOutput) {
    auto devices = get_audio_devices();
    ASSERT_TRUE(devices.has_value());
    const auto text = devices->dump();
    EXPECT_NE(text.find(R"({"name":"Speakers_Test","device_type":"Output"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"name":"Microphone_Test","device_type":"Input"})"), std::string::npos) << text;
    // PulseAudio gives a sink a monitor source of its own, which must not be offered as a
    // microphone. Leaving off the first letter lets one search catch both "Monitor" and "monitor".
    EXPECT_EQ(text.find("onitor"), std::string::npos) << text;

    auto output = get_active_audio_output();
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->dump(),
              R"({"device_name":"Speakers_Test","is_bluetooth":false,"sample_rate":48000,"device_type":"Speaker"})");

    EXPECT_EQ(*check_screen_recording_permission_command(), true);
    // The reply is JSON null rather than true, so this command reports no outcome, unlike the
    // check just before it.
    EXPECT_EQ(*request_screen_recording_permission_command(), nullptr);
    log::Capture logs;
    EXPECT_EQ(*trigger_system_audio_permission_command(), true);
    EXPECT_TRUE(logs.contains("System audio permissions not required on this platform"));
}

TEST_F(DeviceCommandsTest, MicrophonePermissionNeedsAnAudioServer) {
    EXPECT_EQ(*trigger_microphone_permission(), true);
    EXPECT_EQ(*check_system_audio_permissions_command(), true);

    // The checks above need the daemon up and those below need it gone, so this order matters.
    // Without a server the permission commands still return a value, which is false, while the
    // output query returns an error.
    pulse_->stop();
    log::Capture logs;
    EXPECT_EQ(*trigger_microphone_permission(), false);
    EXPECT_TRUE(logs.contains("[trigger_audio_permission] No default input device found - permission likely denied"));
    EXPECT_EQ(*check_system_audio_permissions_command(), false);
    auto output = get_active_audio_output();
    ASSERT_FALSE(output.has_value());
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of the message, which depends on the failure, open.
    EXPECT_EQ(output.error().message.rfind("Failed to get audio output info: ", 0), 0u);
}

TEST_F(DeviceCommandsTest, RegisteredWithTheDispatcher) {
    dispatch::AppHandle app;
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher{registry, app};
    auto call = [&](const char* name) {
        // The callback must be copyable and may run on another thread, so the promise is shared
        // between it and this lambda. The future can be taken after the call, even if the reply
        // has already been set.
        auto reply = std::make_shared<std::promise<std::string>>();
        dispatch::CommandCall c;
        c.name = name;
        c.reply = [reply](dispatch::CommandResult r) {
            reply->set_value(r ? dispatch::reply_text(*r) : "error: " + r.error().message);
        };
        EXPECT_TRUE(dispatcher.handle_command(std::move(c)));
        auto f = reply->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    };
    EXPECT_NE(call("get_audio_devices").find(R"({"name":"Microphone_Test","device_type":"Input"})"), std::string::npos);
    EXPECT_EQ(call("trigger_microphone_permission"), "true");
    EXPECT_EQ(call("request_screen_recording_permission_command"), "null");
}

// A stopped audio server keeps its socket open and answers nothing: every query must give
// up after the reply limit, and the commands must not hold the calling thread meanwhile.
TEST_F(DeviceCommandsTest, AStoppedServerGivesAnErrorInsteadOfAHang) {
    // The limit is global to the process, so the destructor puts the standard one back even when
    // an ASSERT leaves the test early. Otherwise later tests would run with 300 ms.
    struct ShortLimit {
        ShortLimit() { platform::audio::set_pulse_reply_limit(std::chrono::milliseconds(300)); }
        ~ShortLimit() { platform::audio::set_pulse_reply_limit(platform::audio::PULSE_REPLY_LIMIT); }
    } short_limit;
    dispatch::AppHandle app;
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher dispatcher{registry, app};
    // Each reply notes whether it came on the calling thread, that is, whether the body held it.
    auto send = [&](const char* name) {
        auto reply = std::make_shared<std::promise<std::string>>();
        dispatch::CommandCall c;
        c.name = name;
        // The caller's id is taken here, on the sending thread, and compared inside the reply. A
        // command run in place answers "caller ...", one moved to a worker answers "pool ...".
        c.reply = [reply, caller = std::this_thread::get_id()](dispatch::CommandResult r) {
            std::string text = r ? dispatch::reply_text(*r) : "error: " + r.error().message;
            reply->set_value((std::this_thread::get_id() == caller ? "caller " : "pool ") + text);
        };
        EXPECT_TRUE(dispatcher.handle_command(std::move(c)));
        return reply->get_future();
    };
    EXPECT_EQ(send("get_default_audio_devices").get(),
              R"(pool {"microphone":"Microphone_Test","speaker":"Speakers_Test"})");

    // One query has already succeeded, so the failures below come from the suspended server and
    // not from a bad setup. SIGSTOP cannot be caught, so the daemon stays alive but silent.
    ASSERT_EQ(::kill(pulse_->pid(), SIGSTOP), 0);
    // Declared after the dispatcher and short_limit, so it is destroyed before them: the daemon
    // runs again before the dispatcher goes, before the limit is restored and before the fixture
    // ends.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pulse_->pid()};
    log::Capture logs;
    auto devices = send("get_default_audio_devices");
    // The caller (the main thread in the program) is free at once: a trivial call answers on
    // it while the device query waits for the server elsewhere.
    auto trivial = send("get_transcription_status");
    // A zero wait accepts only a reply that was set before send returned, so a command queued
    // behind the device query would fail here.
    ASSERT_EQ(trivial.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(trivial.get().rfind("caller {", 0), 0u);
    // The timeout does not become an error reply: the command succeeds with null for both names,
    // and the reason goes to the log.
    EXPECT_EQ(devices.get(), R"(pool {"microphone":null,"speaker":null})");
    EXPECT_TRUE(logs.contains("default input device: query the audio server: no answer from the audio server within 300 ms"));

    // The lookups themselves say why.
    auto mic = default_input_device_name();
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(mic.error().message, "connect to the audio server: no answer from the audio server within 300 ms");
}

}  // namespace
}  // namespace ql::audio
