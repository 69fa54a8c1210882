#pragma once
// The surroundings of engine choice and live transcription: the fake runtime behind the
// real loader, a private HOME with a models folder, a real database registered as the
// handle's AppState (also the store of the service credential), event capture on the
// handle, and the remote service switched off with nothing configured.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "fake_sherpa_control.h"
#include "runtime/events.h"
#include "support/event_capture.h"
#include "support/key_file_vault.h"
#include "support/temp_home.h"

namespace ql::database {
struct AppState;
}

namespace ql::test {

inline constexpr const char* X_ASR_MODEL_DIR =
    "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct-2025";

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The saved transcript choice, through the history operation.
    void save_choice(const std::string& provider, const std::string& model);
    // Switch on with this address (empty: none) and remote recognition model.
    void remote(bool enabled, const std::string& endpoint, const std::string& asr_model);
    void add_sense_voice_model();
    void add_x_asr_model();
    // Payloads of one event, in order.
    std::vector<nlohmann::ordered_json> named(std::string_view event) const;

    TempHome home_;
    KeyFileVault vault_{home_.home() / "key"};
    runtime::EventBus bus_;
    dispatch::AppHandle app_{bus_};
    std::shared_ptr<EventCapture> events_ = std::make_shared<EventCapture>();
    std::shared_ptr<database::AppState> state_;
    std::filesystem::path models_;
};

}  // namespace ql::test
