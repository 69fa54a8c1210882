/*
 * Gives each live-transcription test its own database, models folder and event capture under a
 * temporary home, with the fake runtime behind them. Much of what it touches is process-wide
 * (recognizer slots, credential store, remote settings), so SetUp puts it in a known state and
 * TearDown releases it. The helpers change the saved choice, the remote service and the model
 * files that a test starts from.
 */
#include "live_fixture.h"

#include <fstream>

#include "transcription/asr_language.h"
#include "shared/remote_switch.h"
#include "database/manager.h"
#include "history/transcript_config.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"

namespace ql::test {

namespace {

void write_placeholders(const std::filesystem::path& dir, std::initializer_list<const char*> names) {
    std::filesystem::create_directories(dir);
    for (const char* name : names) std::ofstream(dir / name) << "placeholder";
}

}  // namespace

void LiveTest::SetUp() {
    fake_sherpa::use_fake_runtime();
    fake_sherpa::reset();
    transcription::release_local_recognizers();  // the slots are process-wide

    ASSERT_TRUE(vault_.installed());
    auto env = database::default_database_env();
    const auto data = home_.home() / "data";
    // Keeps the database inside the temporary home instead of the default data folder.
    env.resolve_app_data_dir = [data]() -> Result<std::filesystem::path> { return data; };
    auto db = database::DatabaseManager::open(env);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    state_ = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
    ASSERT_TRUE(app_.state().manage(state_));
    database::set_remote_credential_store(state_);

    bus_.add_sink("main", events_);
    models_ = home_.home() / "models";
    ASSERT_TRUE(model_download::set_models_directory_custom(models_.string()).has_value());
    remote(false, "", "");
    transcription::set_audio_test_language(std::nullopt);
    transcription::set_recognition_language_preference("auto");
}

void LiveTest::TearDown() {
    remote(false, "", "");
    transcription::release_local_recognizers();
    // Detached before the database is cleaned up, so the process-wide store no longer refers to
    // this test's state.
    database::set_remote_credential_store(nullptr);
    // Null when SetUp stopped before the database was opened.
    if (state_) state_->db.cleanup();
}

// Needs the state made in SetUp. A failed ASSERT leaves only this helper, and the calling test
// runs on.
void LiveTest::save_choice(const std::string& provider, const std::string& model) {
    auto r = history::api_save_transcript_config(state_->db.pool(), provider, model);
    ASSERT_TRUE(r.has_value()) << r.error().message;
}

// The mode is left empty, so tests reach streaming through the model name, as with
// asr-m-streaming.
void LiveTest::remote(bool enabled, const std::string& endpoint, const std::string& asr_model) {
    shared::remote_enabled_flag().store(enabled);
    shared::set_remote_endpoint(endpoint);
    (void)shared::set_remote_model_choice({.asr = asr_model, .asr_mode = ""});
}

void LiveTest::add_sense_voice_model() { write_placeholders(models_ / "sense-voice", {"model.onnx", "tokens.txt"}); }

void LiveTest::add_x_asr_model() {
    write_placeholders(models_ / X_ASR_MODEL_DIR, {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"});
}

std::vector<nlohmann::ordered_json> LiveTest::named(std::string_view event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_->events_named(event)) out.push_back(e.json());
    return out;
}

}  // namespace ql::test
