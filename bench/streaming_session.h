#pragma once
// The whole program recording from the private microphone with streaming recognition on the
// loopback service: the set-up the end-to-end benches share.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_session.h"
#include "support/pulse_fixture.h"
#include "support/recognition_server.h"

namespace ql::bench {

inline constexpr const char* STREAMING_CREDENTIAL = "bench-credential";
inline constexpr const char* STREAMING_MODEL = "loop-asr-realtime";

// Members end in reverse order: the program first, the audio daemon last.
struct StreamingSession {
    std::unique_ptr<test::PulseDaemon> pulse;
    std::vector<std::filesystem::path> speech;  // one recording per phrase
    std::unique_ptr<test::RecognitionServer> server;
    std::unique_ptr<test::AppSession> app;
};

// The program up with the loopback service chosen; null (the reason on stderr) when a part
// did not come up.
inline std::unique_ptr<StreamingSession> start_streaming_session(std::span<const char* const> phrases) {
    auto s = std::make_unique<StreamingSession>();
    s->pulse = test::PulseDaemon::start();
    if (!s->pulse || !test::unlock_session_keyring()) return nullptr;
    for (const char* phrase : phrases) s->speech.push_back(s->pulse->make_speech(phrase));
    s->server = std::make_unique<test::RecognitionServer>(test::RecognitionServerConfig{
        .models = nlohmann::json::array({{{"id", STREAMING_MODEL},
                                          {"display_name", "Loopback Cloud ASR"},
                                          {"kind", "asr"},
                                          {"mode", "streaming"}}}),
        .credential = STREAMING_CREDENTIAL});
    s->app = std::make_unique<test::AppSession>();
    if (!s->app->start()) {
        std::fprintf(stderr, "the main window did not come up\n");
        return nullptr;
    }
    s->app->use_remote_service(s->server->url(), STREAMING_CREDENTIAL);
    s->app->choose_remote_recognition(STREAMING_MODEL, "streaming");
    return s;
}

}  // namespace ql::bench
