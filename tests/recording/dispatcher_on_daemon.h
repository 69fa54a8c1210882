/*
 * Builds an application around the dispatcher in a fixed order: the daemon first, because its
 * folder holds the key, data and models; then the fake recogniser, the vault and the database; and
 * last the commands and the dispatcher. Tear-down goes roughly the other way, dropping the
 * dispatcher before the database it works on is closed.
 */
#pragma once
// The command dispatcher with its storage (vault, database, stores) and a placeholder local
// model on a private PulseAudio daemon, for recording tests that go through the commands.
// The fake recognition runtime answers `offline_text` for every piece.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "audio_processing/level_monitor.h"
#include "database/manager.h"
#include "fake_sherpa_control.h"
#include "platform/credentials/credential_vault.h"
#include "runtime/store_registry.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"

namespace ql::recording {

class DispatcherOnDaemon : public test::PulseTest {
protected:
    // Calls PulseTest::SetUp itself, so a derived fixture calls this from its own SetUp override
    // in place of the base version. A failed ASSERT returns from this helper only.
    void set_up_dispatcher(const char* offline_text) {
        test::PulseTest::SetUp();
        fake_sherpa::use_fake_runtime();
        fake_sherpa::reset();
        // Going through a JSON object escapes quotes and backslashes in offline_text.
        fake_sherpa::configure({{"offline_default", nlohmann::json{{"text", offline_text}}.dump()}});
        transcription::release_local_recognizers();

        const auto dir = pulse_->dir();
        // With the secret service off, the key stays in the test's folder and the desktop keyring
        // is left alone.
        auto vault = platform::credentials::CredentialVault::open({.key_folder = dir / "key", .try_secret_service = false});
        ASSERT_TRUE(vault.has_value()) << vault.error().message;
        platform::credentials::set_default_vault(*vault);
        auto env = database::default_database_env();
        // dir is captured by value because the function is stored in env and must not refer to a
        // local.
        env.resolve_app_data_dir = [dir]() -> Result<std::filesystem::path> { return dir / "data"; };
        auto db = database::DatabaseManager::open(env);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        state_ = std::make_shared<database::AppState>(database::AppState{std::move(*db)});
        app_.state().manage(state_);
        app_.state().manage(std::make_shared<runtime::StoreRegistry>(dir / "data"));

        const auto models = dir / "models";
        std::filesystem::create_directories(models / "sense-voice");
        for (const char* name : {"model.onnx", "tokens.txt"}) std::ofstream(models / "sense-voice" / name) << "placeholder";
        ASSERT_TRUE(model_download::set_models_directory_custom(models.string()).has_value());

        bus_.add_sink("main", events_);
        app::register_all_commands(registry_);
        dispatcher_.emplace(registry_, app_);
    }

    // After the test's own clean-up of what it started.
    void tear_down_dispatcher() {
        audio_processing::stop_level_monitoring();
        audio_processing::join_level_monitor();
        dispatcher_.reset();
        transcription::release_local_recognizers();
        // state_ is still null if set-up stopped before the database was opened.
        if (state_) state_->db.cleanup();
        platform::credentials::set_default_vault(nullptr);
        test::PulseTest::TearDown();
    }

    runtime::EventBus bus_;
    dispatch::AppHandle app_{bus_};
    std::shared_ptr<test::EventCapture> events_ = std::make_shared<test::EventCapture>();
    std::shared_ptr<database::AppState> state_;
    dispatch::Registry registry_;
    std::optional<dispatch::Dispatcher> dispatcher_;
};

}  // namespace ql::recording
