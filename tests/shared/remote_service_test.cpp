/*
 * Drives the free functions for the remote speech settings against a real JSON file in a private
 * config folder. The loaded values live outside the fixture, so SetUp stores and loads an empty
 * config before each test to displace what an earlier one left behind. From there the tests change
 * values through the setters or by replacing the file and reloading, then compare the getters, the
 * bytes on disk and the captured log lines. Memory and disk are checked separately because a
 * failed write or a refused file leaves them different.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/log.h"
#include "platform_base/fs/atomic_file.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::shared {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error: the stream then yields nothing
// before the end iterator `{}`. Binary mode keeps the bytes as stored, which the exact comparison
// of the written file needs.
std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A private config folder and all seven values loaded as given.
struct RemoteConfig : ::testing::Test {
    // Must stay above `file`, whose initialiser asks it for the config folder; members are
    // initialised in declaration order.
    test::TempHome home;
    fs::path file = home.config_home() / "quorumlane" / "remote_asr_config.json";

    // Brings disk and memory to the same known state. Members not named by the caller take their
    // defaults, so a load replaces the whole config and merges nothing. A failed ASSERT here
    // returns from this helper only; the calling test body goes on.
    void load(const RemoteAsrPersistedConfig& c) {
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(platform_base::fs::write_file_atomic(file, write_remote_asr_config(c)).has_value());
        load_remote_asr_config();
    }
    void SetUp() override { load({}); }
};

TEST_F(RemoteConfig, ChoiceRewritesAllSevenKeys) {
    load({.endpoint = "http://h", .model = "m", .asr_mode = "batch"});
    // Only the translation model is given, yet the empty summary model becomes "t" as well. The
    // reverse does not hold: further down, choosing summary "s" leaves the translation model at
    // "t".
    ASSERT_TRUE(set_remote_model_choice({.translate = "t"}).has_value());
    EXPECT_EQ(read_all(file),
              "{\n"
              "  \"endpoint\": \"http://h\",\n"
              "  \"model\": \"m\",\n"
              "  \"asr_mode\": \"batch\",\n"
              "  \"asr_offline_model\": \"\",\n"
              "  \"translate_model\": \"t\",\n"
              "  \"summary_model\": \"t\",\n"
              "  \"tts_model\": \"\"\n"
              "}");
    EXPECT_EQ(remote_summary_model(), "t");
    EXPECT_EQ(remote_translate_model(), "t");
    EXPECT_EQ(remote_asr_model(), "m");

    // An empty text clears; absent ones stay.
    ASSERT_TRUE(set_remote_model_choice({.asr = "", .summary = "s"}).has_value());
    EXPECT_EQ(remote_asr_model(), "");
    EXPECT_EQ(remote_summary_model(), "s");
    EXPECT_EQ(remote_translate_model(), "t");
}

TEST_F(RemoteConfig, ApiBaseAndDefault) {
    // An empty endpoint counts as not configured and gives no base at all, rather than a bare
    // "/v1".
    EXPECT_EQ(remote_endpoint(), "");
    EXPECT_FALSE(remote_endpoint_configured());
    EXPECT_FALSE(remote_service_api_base().has_value());

    struct Case {
        const char* endpoint;
        const char* base;
    };
    const Case cases[] = {
        {"http://h///", "http://h/v1"},
        {"http://h/", "http://h/v1"},
        {"http://h/v1", "http://h/v1/v1"},
        {"http://h ", "http://h /v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        set_remote_endpoint(c.endpoint);
        EXPECT_EQ(remote_endpoint_setting(), c.endpoint);
        EXPECT_TRUE(remote_endpoint_configured());
        EXPECT_EQ(remote_service_api_base(), c.base);
    }
    set_remote_endpoint("");
    EXPECT_FALSE(remote_service_api_base().has_value());
    // Clearing is persisted too: the key stays in the file with an empty value.
    EXPECT_NE(read_all(file).find("\"endpoint\": \"\""), std::string::npos);
}

TEST_F(RemoteConfig, StreamingAndOfflineModel) {
    struct Case {
        const char* mode;
        const char* model;
        bool streaming;
        const char* offline;  // with no offline model stored
    };
    // A given mode decides first; with an empty mode the end of the model name does, so
    // "x-realtime" streams and "x-realtime2" does not. The offline model falls back to the ASR
    // model unless that name looks like a streaming one, which is why "x-streaming" in batch mode
    // still gives an empty offline model.
    const Case cases[] = {
        {"streaming", "", true, ""},
        {"", "x-realtime", true, ""},
        {"", "x-realtime2", false, "x-realtime2"},
        {"", "qwen3-asr-remote-streaming", true, ""},
        {"batch", "x-streaming", false, ""},
        {"", "Qwen/Qwen3-ASR-1.7B", false, "Qwen/Qwen3-ASR-1.7B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "|" + c.model);
        ASSERT_TRUE(set_remote_model_choice({.asr = c.model, .asr_mode = c.mode}).has_value());
        EXPECT_EQ(is_remote_streaming_asr(), c.streaming);
        EXPECT_EQ(remote_asr_offline_model(), c.offline);
    }
    // The last row left an ASR model that would serve as the fallback, so this shows that a stored
    // offline model wins over it.
    ASSERT_TRUE(set_remote_model_choice({.asr_offline = "file-model"}).has_value());
    EXPECT_EQ(remote_asr_offline_model(), "file-model");
}

TEST_F(RemoteConfig, LoaderKeepsOnlyReadableFiles) {
    log::Capture logs;
    // Only the two required keys: the rest read as empty.
    fs::create_directories(file.parent_path());
    // The spaces around the endpoint are kept by the loader, which is why the expected log line
    // has two spaces on either side of the address.
    ASSERT_TRUE(platform_base::fs::write_file_atomic(file, R"({"endpoint":" http://e ","model":"m","extra":1})").has_value());
    load_remote_asr_config();
    EXPECT_EQ(remote_endpoint_setting(), " http://e ");
    EXPECT_EQ(remote_asr_model(), "m");
    EXPECT_EQ(remote_asr_mode(), "");
    EXPECT_TRUE(logs.contains("Loaded remote config from " + file.string() + ":  http://e  (model: m)"));

    // Starts from empty values so that a partly taken file would show: two of the texts below hold
    // a readable endpoint, and it must not get through when the model is missing or is a number.
    load({});
    for (const char* text : {R"({"endpoint":"http://x"})", R"({"endpoint":"http://x","model":3})", "[]", "nope"}) {
        SCOPED_TRACE(text);
        // Without this, the warning from the previous text would satisfy the check for the current
        // one.
        logs.clear();
        ASSERT_TRUE(platform_base::fs::write_file_atomic(file, text).has_value());
        load_remote_asr_config();
        EXPECT_EQ(remote_endpoint_setting(), "");
        bool warned = false;
        for (const auto& l : logs.lines())
            warned |= l.level == log::Level::Warn &&
                      l.message.starts_with("Failed to parse remote config from " + file.string() + ": ");
        EXPECT_TRUE(warned);
    }

    // No file: nothing changes, nothing is logged.
    load({.endpoint = "http://kept", .model = "m"});
    fs::remove(file);
    logs.clear();
    load_remote_asr_config();
    EXPECT_EQ(remote_endpoint_setting(), "http://kept");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(RemoteConfig, AFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
    // A FIFO without a writer would hold a plain open() for ever, before any window.
    load({.endpoint = "http://kept", .model = "m"});
    for (const char* kind : {"fifo", "link to /dev/zero"}) {
        SCOPED_TRACE(kind);
        // Removes the entry itself, so in the second round the FIFO makes room for the link. The
        // link is judged by its target, a device that never reports an end of file.
        fs::remove(file);
        if (std::string_view(kind) == "fifo") ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", file);
        log::Capture logs;
        load_remote_asr_config();
        EXPECT_EQ(remote_endpoint_setting(), "http://kept");
        EXPECT_TRUE(logs.contains("Failed to read remote config from " + file.string() + ": read '" + file.string() +
                                  "': not a regular file"));
    }
}

TEST_F(RemoteConfig, ExplicitModelWinsOverStaleOne) {
    load({.endpoint = "http://h", .model = "m1"});
    log::Capture logs;
    EXPECT_TRUE(sync_explicit_remote_asr_model("  m2 "));
    EXPECT_EQ(remote_asr_model(), "m2");
    EXPECT_TRUE(logs.contains("远程 ASR 模型配置滞后：配置里是 'm1'，调用方显式指定 'm2' —— 以显式指定为准并同步持久化"));
    EXPECT_NE(read_all(file).find("\"model\": \"m2\""), std::string::npos);

    // The same id again: true, and no write (the removed file stays away).
    fs::remove(file);
    EXPECT_TRUE(sync_explicit_remote_asr_model("m2"));
    EXPECT_FALSE(fs::exists(file));

    // None of these ids counts as an explicit model: the call returns false, keeps "m2" and writes
    // nothing, so the file removed above is still absent after the loop.
    for (const char* id : {"qwen3-asr-remote-streaming", "qwen3-asr-remote", "remote", "  ", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(sync_explicit_remote_asr_model(id));
        EXPECT_EQ(remote_asr_model(), "m2");
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoteConfig, FailedWriteKeepsValuesInMemory) {
    load({.endpoint = "http://h", .model = "m"});
    const std::string before = read_all(file);
    // The file's folder cannot be made: a plain file stands in its way.
    test::TempDir other;
    { std::ofstream(other / "quorumlane") << "x"; }
    // Moves the config folder for later calls, while `file` keeps the old path. Reading it at the
    // end therefore shows that the failed saves left the earlier file alone.
    test::ScopedEnv env("XDG_CONFIG_HOME", other.path().string());
    auto r = set_remote_model_choice({.tts = "voice"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Failed to create config directory: ")) << r.error().message;
    // The new value applies in memory even though saving it failed.
    EXPECT_EQ(remote_tts_model(), "voice");

    log::Capture logs;
    set_remote_endpoint("http://new");
    EXPECT_EQ(remote_endpoint_setting(), "http://new");
    // These two setters hand no result back to the caller, so a failed save can only be seen in
    // the log.
    EXPECT_TRUE(logs.contains("Failed to persist remote endpoint: Failed to create config directory: "));
    persist_remote_asr_config("http://e2", "m2");
    EXPECT_TRUE(logs.contains("Failed to persist remote ASR config: "));
    EXPECT_EQ(read_all(file), before);

    test::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    // A choice with no members set still goes through the save, and so still reports the missing
    // folder.
    auto nowhere = set_remote_model_choice({});
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().message, "Could not determine config directory");
}

}  // namespace
}  // namespace ql::shared
