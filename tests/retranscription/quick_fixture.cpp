/*
 * Puts the process-wide state of the transcription code into a known condition around each test.
 * Set-up drops loaded recognisers before the base fixture starts, then creates the data folder,
 * points the model lookup at the private models folder and reloads the remote configuration from
 * the empty home. Tear-down clears the endpoint and drops the recognisers while the base fixture
 * is still in place. The install helpers are left to the tests, so a missing model can be tested
 * too.
 */
#include "quick_fixture.h"

#include "platform/process/child_process.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"
#include "shared/remote_service.h"

namespace ql::test {

void QuickTest::SetUp() {
    transcription::release_local_recognizers();  // the slots are process-wide
    AsrTest::SetUp();
    log::set_max_level(log::LevelFilter::Info);
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(model_download::set_models_directory_custom(models_dir().string()));
    shared::load_remote_asr_config();  // nothing stored in this home
}

void QuickTest::TearDown() {
    shared::set_remote_endpoint("");
    transcription::release_local_recognizers();
    AsrTest::TearDown();
}

void QuickTest::install_sense_voice() const { make_sense_voice_dir(models_dir() / "sense-voice"); }
void QuickTest::install_x_asr() const { make_transducer_dir(models_dir() / X_ASR_MODEL_DIR); }

bool speak(const std::filesystem::path& wav, const std::string& text) {
    auto r = platform::process::run_child({"/usr/bin/espeak-ng", {"-w", wav.string(), text}});
    std::error_code ec;
    return r && r->success() && std::filesystem::file_size(wav, ec) > 44;  // it exits 0 when it cannot write
}

}  // namespace ql::test
