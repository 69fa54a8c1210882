// The speech model commands through the real dispatcher: catalogue status by folder and
// slot, loading with its events, unloading through the core, and the models folder.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/bundle_paths.h"
#include "transcription/asr_language.h"
#include "app/register_all.h"
#include "asr_fixture.h"
#include "common/log.h"
#include "dispatch/call_helper.h"
#include "platform_base/fs/atomic_file.h"
#include "transcription/engine_slots.h"
#include "transcription/model_loading.h"
#include "model_download/models_directory.h"
#include "shared/remote_service.h"

namespace {

namespace fake = ql::fake_sherpa;
namespace fs = std::filesystem;
using namespace ql::transcription;
using nlohmann::json;

// A folder of this name with a complete set of files makes the R-ARO model available in the tests
// below.
constexpr const char* X_ASR_DIR = "sherpa-onnx-r-aro-480ms-streaming-zipformer-transducer-zh-en-punct-2025";

// Commands are called by name with JSON arguments through the same registry and dispatcher as in
// the program, so argument parsing and error texts are tested along with the work itself.
class ModelCommands : public ql::test::AsrTest {
protected:
    void SetUp() override {
        // An engine left over from an earlier test would make a model count as loaded and its next
        // load be skipped.
        release_local_recognizers();  // slots are process-wide
        AsrTest::SetUp();
        // Fills the registry that the dispatcher refers to; before this no command could be found
        // by its name.
        ql::app::register_all_commands(registry_);
        models_ = home_.home() / "模型";  // non-ASCII on purpose: the runtime takes UTF-8 paths
        ASSERT_TRUE(ql::model_download::set_models_directory_custom(models_.string()));
    }
    // A failing command marks the test as failed and gives back a null value, so the test runs on
    // and later checks may fail as well.
    json run(const char* name, json args = json::object()) {
        auto r = ql::test::call(dispatcher_, name, std::move(args));
        EXPECT_TRUE(r.ok) << name << ": " << r.error.value_or("");
        return r.ok ? json::parse(*r.ok) : json();
    }
    // The counterpart of run(): success is the failure here, and it gives an empty string.
    std::string run_error(const char* name, json args) {
        auto r = ql::test::call(dispatcher_, name, std::move(args));
        EXPECT_TRUE(r.error) << name;
        return r.error.value_or("");
    }
    // Keeps the order of the catalogue: sense-voice, the two remote models, then r-aro-480ms. The
    // lists compared below depend on that order.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& m : run("sherpa_onnx_get_models")) out.push_back(m["status"]);
        return out;
    }
    std::vector<json> loading_events() {
        std::vector<json> out;
        for (const auto& e : events_->events_named("model-loading")) out.push_back(e.json());
        return out;
    }

    // Declared before the dispatcher, which is initialised with it.
    ql::dispatch::Registry registry_;
    ql::dispatch::Dispatcher dispatcher_{registry_, ql::test::test_app()};
    fs::path models_;
};

TEST_F(ModelCommands, CatalogueStatusFollowsFoldersAndSlots) {
    const auto models = run("sherpa_onnx_get_models");
    ASSERT_EQ(models.size(), 4u);
    const char* names[] = {"sense-voice", "qwen3-asr-remote", "qwen3-asr-remote-streaming", "r-aro-480ms"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(models[i]["name"], names[i]);
    // Missing and false are different here: the first record has no is_remote at all, while the
    // last one carries it as false.
    EXPECT_FALSE(models[0].contains("is_remote"));
    EXPECT_TRUE(models[1]["hidden"].get<bool>());
    EXPECT_FALSE(models[2].contains("hidden"));
    EXPECT_FALSE(models[3]["is_remote"].get<bool>());
    EXPECT_EQ(models[1]["languages"].size(), 30u);
    EXPECT_EQ(models[0]["size_mb"], 350);
    // Without a service address the remote records say so; with one they are usable.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Missing", "NotConfigured", "NotConfigured", "Missing"}));
    ql::shared::set_remote_endpoint("http://127.0.0.1:9");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Missing", "Available", "Available", "Missing"}));

    ql::test::make_sense_voice_dir(models_ / "any-name");  // found by its files
    // This folder has no joiner.onnx and a longer name, and the R-ARO model stays Missing until
    // the complete folder is made.
    ql::test::write_files(models_ / (std::string(X_ASR_DIR) + "-partial"), {"encoder.onnx", "decoder.onnx", "tokens.txt"});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Available", "Available", "Available", "Missing"}));
    ql::test::make_transducer_dir(models_ / X_ASR_DIR);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Available", "Available", "Available", "Available"}));

    run("sherpa_onnx_load_model", {{"modelName", "r-aro-480ms"}});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Available", "Available", "Available", "Loaded"}));
    // The command looks at the offline slot only. With just the streaming model loaded it says
    // false although the catalogue shows Loaded, and it turns true once sense-voice is in.
    EXPECT_EQ(run("sherpa_onnx_is_model_loaded"), false);
    run("sherpa_onnx_load_model", {{"modelName", "sense-voice"}});
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Loaded", "Available", "Available", "Loaded"}));
    EXPECT_EQ(run("sherpa_onnx_is_model_loaded"), true);

    fs::remove_all(models_ / "any-name");  // loaded, but its folder is gone
    // The folder is checked ahead of the slot: an engine still in memory does not keep the status
    // at Loaded.
    EXPECT_EQ(statuses()[0], "Missing");
    // The address is shared by the whole process, and a later test expecting NotConfigured would
    // otherwise see these models as available.
    ql::shared::set_remote_endpoint("");
}

TEST_F(ModelCommands, LoadingReportsOnceAndKeepsTheOldEngineOnFailure) {
    ql::log::Capture log;
    ql::test::make_sense_voice_dir(models_ / "sense-voice");
    run("sherpa_onnx_load_model", {{"modelName", "sense-voice"}});
    auto events = loading_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (json{{"model", "sense-voice"}, {"phase", "start"}}));
    EXPECT_EQ(events[1]["phase"], "done");
    EXPECT_TRUE(events[1]["elapsed_ms"].is_number_unsigned());
    EXPECT_EQ(run("sherpa_onnx_get_current_model"), "sense-voice");
    // The fake records the configuration it was given, which shows that the path to the model file
    // reached the runtime whole, including the non-ASCII folder name.
    EXPECT_EQ(fake::state()["offline_configs"].at(0)["sense_voice_model"],
              (models_ / "sense-voice" / "model.onnx").string());

    events_->clear();
    // Same model and same language as the loaded engine, so nothing is built and not even a start
    // event is sent.
    run("sherpa_onnx_load_model", {{"modelName", "sense-voice"}});
    EXPECT_TRUE(loading_events().empty());
    EXPECT_TRUE(log.contains("ASR model 'sense-voice' already loaded (language: auto), skipping reload"));

    // Another language builds again; a refused build keeps the engine in use.
    const auto before = *loaded_sherpa_engine();
    // The loaded engine was built for "auto", so a new preference makes the next call build again.
    // Without this change the load would be skipped as above and the refusal would not be reached.
    ql::transcription::set_recognition_language_preference("zh");
    fake::configure({{"fail_offline_create", true}});
    EXPECT_EQ(run_error("sherpa_onnx_load_model", {{"modelName", "sense-voice"}}),
              "Failed: Failed to create OfflineRecognizer for SenseVoice");
    events = loading_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["phase"], "start");
    const std::string failed = "Failed: Failed to create OfflineRecognizer for SenseVoice";
    // The message holds the full text with its "Failed: " prefix, while the parameter for
    // translation holds only the inner error.
    EXPECT_EQ(events[1], (json{{"model", "sense-voice"},
                               {"phase", "error"},
                               {"message", failed},
                               {"messageKey", {{"key", "natFailedWith"},
                                               {"text", failed},
                                               {"params", {{"error", "Failed to create OfflineRecognizer for SenseVoice"}}}}}}));
    // The slot still holds the same engine as before the refused build. The language stays "auto"
    // as well, since it describes the loaded engine and not the new preference.
    EXPECT_EQ(*loaded_sherpa_engine(), before);
    EXPECT_EQ(current_asr_language(), "auto");

    events_->clear();
    // Remote models load nothing locally, so the command succeeds without sending any loading
    // event.
    for (const char* remote : {"qwen3-asr-remote", "qwen3-asr-remote-streaming"}) run("sherpa_onnx_load_model", {{"modelName", remote}});
    EXPECT_TRUE(loading_events().empty());
    EXPECT_TRUE(log.contains("Remote ASR model selected, no local loading required: qwen3-asr-remote-streaming"));
}

TEST_F(ModelCommands, NotFoundErrorsAndNamedFolders) {
    EXPECT_EQ(run_error("sherpa_onnx_load_model", {{"modelName", "r-aro-480ms"}}),
              "R-ARO model not found at " + models_.string() + ". Download the model first.");
    EXPECT_EQ(run_error("sherpa_onnx_load_model", {{"modelName", "sense-voice"}}),
              "Model 'sense-voice' not found at " + models_.string() + ". Download it first.");
    // The folder is looked up before loading is announced, so a model that is not found leaves no
    // start event without an end.
    EXPECT_TRUE(loading_events().empty());

    // With this folder present an unknown plain name would still load something, so the refusals
    // below come from the form of the name and not from a lack of models.
    ql::test::make_sense_voice_dir(models_ / "zzz-some-model");
    // A name that is not one plain folder name never reaches the file system.
    for (const char* bad : {"../zzz-some-model", "/etc", "a/b", ".."})
        EXPECT_EQ(run_error("sherpa_onnx_load_model", {{"modelName", bad}}),
                  std::string("Model '") + bad + "' not found at " + models_.string() + ". Download it first.");
    // A plain name without a folder of its own falls back to the SenseVoice folder found.
    run("sherpa_onnx_load_model", {{"modelName", "my-model"}});
    // The current model is reported under the name that was asked for, although the files came
    // from a folder with another name.
    EXPECT_EQ(run("sherpa_onnx_get_current_model"), "my-model");
    EXPECT_EQ(fake::state()["offline_configs"].at(0)["sense_voice_model"],
              (models_ / "zzz-some-model" / "model.onnx").string());
    // The error has to mention the argument that is missing.
    EXPECT_NE(run_error("sherpa_onnx_load_model", json::object()).find("modelName"), std::string::npos);
}

TEST_F(ModelCommands, UnloadAllEmptiesBothSlotsOfflineFirst) {
    ql::test::make_sense_voice_dir(models_ / "sense-voice");
    ql::test::make_transducer_dir(models_ / X_ASR_DIR);
    run("sherpa_onnx_load_model", {{"modelName", "r-aro-480ms"}});
    run("sherpa_onnx_load_model", {{"modelName", "sense-voice"}});
    // A second owner of the streaming engine, as a running transcription would be. Unloading must
    // empty the slot without destroying the engine under it.
    const auto held = *loaded_x_asr_engine();  // a user that outlives the unload
    events_->clear();

    run("clear_all_model_backends");
    const auto events = loading_events();
    // The order is fixed by the unload and not by loading: r-aro-480ms was loaded first but is
    // reported last.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (json{{"model", "sense-voice"}, {"phase", "unloaded"}, {"message", "manual"}}));
    EXPECT_EQ(events[1], (json{{"model", "r-aro-480ms"}, {"phase", "unloaded"}, {"message", "manual"}}));
    EXPECT_TRUE(run("sherpa_onnx_get_current_model").is_null());
    EXPECT_FALSE(is_x_asr_loaded());
    EXPECT_FALSE(current_asr_language());
    EXPECT_FALSE(current_x_asr_model());
    // The offline recognizer had no other owner and is gone at once; the streaming one stays alive
    // as long as held does.
    EXPECT_EQ(fake::count("offline_recognizers_destroyed"), 1);
    EXPECT_EQ(fake::count("online_recognizers_destroyed"), 0);  // still held
    EXPECT_EQ(run("sherpa_onnx_init"), nullptr);
}

TEST_F(ModelCommands, CustomModelsFolder) {
    const auto file = home_.config_home() / "quorumlane" / "models_dir.json";
    const fs::path wanted = home_.home() / "x";
    // Blanks around the path are cut off, and the reply shows the path that was really taken.
    EXPECT_EQ(run("set_models_directory_custom", {{"dir", "  " + wanted.string() + "  "}}), wanted.string());
    EXPECT_TRUE(fs::is_directory(wanted));
    // The file holds nothing but a JSON string with the path, which is why an object is among the
    // ignored contents further down.
    EXPECT_EQ(*ql::platform_base::fs::read_file(file), json(wanted.string()).dump());
    EXPECT_EQ(run("sherpa_onnx_get_models_directory"), wanted.string());

    EXPECT_EQ(run_error("set_models_directory_custom", {{"dir", "   "}}), "模型目录不能为空");
    // A refused path leaves the earlier choice in force.
    EXPECT_EQ(ql::model_download::current_models_dir(), wanted);

    // Start-up: a stored folder that is gone is made again; "" or an object is ignored.
    fs::remove_all(wanted);
    // Reads the stored choice again as at start-up, and has to bring back the folder just removed.
    ql::model_download::models_directory();
    EXPECT_EQ(ql::model_download::current_models_dir(), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    // An empty string, an object and a string of blanks each lead to the default folder under the
    // data home instead of an error.
    for (const char* ignored : {R"("")", R"({"dir":"/x"})", R"("   ")"}) {
        SCOPED_TRACE(ignored);
        // Opening the stream truncates the file, and the temporary is closed at the end of the
        // statement, so the content is on disk before the next call reads it.
        std::ofstream(file) << ignored;
        ql::model_download::models_directory();
        EXPECT_EQ(ql::model_download::current_models_dir(), home_.data_home() / "com.quorumlane.app" / "models");
    }
}

}  // namespace

namespace {

TEST(BundlePaths, ResourcesComeOnlyFromTheResourceFolderBesideTheProgram) {
    const auto sample = ql::platform::process::resolve_resource_path("example_audio.wav");
    ASSERT_TRUE(sample);
    // The file must be found directly in the resource folder, not through the working directory.
    EXPECT_EQ(*sample, *ql::platform::process::resource_dir() / "example_audio.wav");
    EXPECT_FALSE(ql::platform::process::resolve_resource_path("README.md"));  // the checkout's files are not the program's
    EXPECT_FALSE(ql::platform::process::resolve_resource_path("no-such-resource.wav"));
    EXPECT_EQ(ql::platform::process::stage_models_dir_ascii("\\\\?\\models"), fs::path("models"));
    EXPECT_EQ(ql::platform::process::stage_models_dir_ascii("/a/模型"), fs::path("/a/模型"));
}

}  // namespace
