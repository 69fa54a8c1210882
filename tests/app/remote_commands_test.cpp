/*
 * Runs the remote settings and request commands against a loopback HTTP server, checking both what
 * the caller gets back and what went over the wire. The fixture points the process-wide endpoint
 * at that server, turns the switch on, and resets both afterwards. A test scripts replies by
 * method and path, calls a command, then compares the Result with exact text or JSON and looks
 * through the server's record of requests. Scripting a path again replaces its earlier reply, so
 * the steps inside a test depend on their order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "transcription/asr_language.h"
#include "app/commands/remote_requests.h"
#include "app/commands/remote_settings.h"
#include "shared/remote_switch.h"
#include "common/json.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "runtime/store_registry.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private home whose remote address is the loopback server, switch on, no credential.
struct RemoteCommands : ::testing::Test {
    test::TempHome home;
    test::HttpTestServer server;
    test::RemoteCredentialFixture credential;

    // The model choice is cleared first because it is kept outside the fixture: a model stored by
    // one test would otherwise show up in the next one's config.
    void SetUp() override {
        ASSERT_TRUE(shared::set_remote_model_choice({"", "", "", "", "", ""}).has_value());
        // The two slashes would give request paths such as //v1/usage if they were kept, which the
        // path check in AccountQueries would catch.
        ASSERT_TRUE(set_remote_endpoint_command(server.url() + "//").has_value());
        shared::remote_enabled_flag().store(true);
    }
    // Endpoint and flag outlive the fixture object, so they are put back here. The model choice is
    // not; the next SetUp clears it.
    void TearDown() override {
        shared::set_remote_endpoint("");
        shared::remote_enabled_flag().store(false);
    }
};

TEST_F(RemoteCommands, SettingsCommands) {
    log::Capture logs;
    // Whitespace alone is trimmed to nothing and then means the default address, hence isDefault
    // true and configured false below.
    ASSERT_TRUE(set_remote_endpoint_command(" \t ").has_value());
    EXPECT_TRUE(logs.contains("Setting remote endpoint: (restore default)"));
    // ordered_json compares objects with their key order, so reordering the fields of the config
    // breaks this check even when the values agree.
    EXPECT_EQ(*get_remote_asr_config(),
              nlohmann::ordered_json::parse(
                  R"({"endpoint":"","customEndpoint":"","isDefault":true,"model":"","configured":false})"));

    ASSERT_TRUE(set_remote_endpoint_command("  http://h  ").has_value());
    EXPECT_EQ(shared::remote_endpoint_setting(), "http://h");
    // This setter stores the address as given, spaces included, while set_remote_endpoint_command
    // trims it. Passing no model leaves the cleared choice alone, and the config then reports its
    // built-in model name.
    ASSERT_TRUE(set_remote_asr_endpoint("  http://h  ", std::nullopt).has_value());
    EXPECT_EQ(shared::remote_endpoint_setting(), "  http://h  ");
    auto config = *get_remote_asr_config();
    EXPECT_EQ(config["model"], "Qwen/Qwen3-ASR-1.7B");
    EXPECT_EQ(config["isDefault"], false);
    EXPECT_EQ(config["configured"], true);
    ASSERT_TRUE(set_remote_asr_endpoint("http://h", "x-realtime").has_value());

    // An absent argument keeps what is stored, so asr stays x-realtime from the call above. The
    // summary field reads t as well, although t was passed only once.
    ASSERT_TRUE(set_remote_model_choice_command(std::nullopt, std::nullopt, "t", std::nullopt, std::nullopt, "")
                    .has_value());
    EXPECT_EQ(*get_remote_model_choice(),
              nlohmann::ordered_json::parse(
                  R"({"asr":"x-realtime","asr_offline":"","translate":"t","summary":"t","tts":""})"));

    // The empty preference is accepted and read back as it is, not turned into auto.
    ASSERT_TRUE(set_language_preference("").has_value());
    EXPECT_EQ(transcription::recognition_language_preference(), "");
    ASSERT_TRUE(set_language_preference("auto").has_value());
}

// The switch lives in two places, the process flag and the settings store, and the command has to
// update both without disturbing other keys of the file.
TEST_F(RemoteCommands, MasterSwitchWritesOnlyItsKey) {
    const fs::path folder = home.data_home() / "app";
    fs::create_directories(folder);
    { std::ofstream(folder / "settings.json") << R"({"remote.enabled": true, "remote.enabled.defaulted_v2": true})"; }
    dispatch::AppHandle app;
    // The command finds the store through the handle's state, so a handle without a managed
    // registry stands for a missing store further down.
    app.state().manage(std::make_shared<runtime::StoreRegistry>(folder));

    ASSERT_TRUE(set_remote_enabled(false, app).has_value());
    EXPECT_FALSE(*get_remote_enabled());
    // The file is read again from disk right after the command returns, so the write must be
    // finished by then and not merely queued.
    std::ifstream f(folder / "settings.json");
    const auto stored = nlohmann::json::parse(f);
    EXPECT_EQ(stored["remote.enabled"], false);
    // Losing this marker would be costly: restore_remote_switch takes a file without it as not yet
    // migrated and turns the switch back on.
    EXPECT_EQ(stored["remote.enabled.defaulted_v2"], true);

    // No store: the flag still follows.
    dispatch::AppHandle bare;
    // An error from this command does not mean the switch stayed as it was: the flag was false
    // after the call above and is true now.
    auto r = set_remote_enabled(true, bare);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("打开设置存储失败: "));
    EXPECT_TRUE(*get_remote_enabled());
}

// Four routes answer in four ways: a refusal, a success without a body, a body of JSON null and a
// server error. The messages tell them apart.
TEST_F(RemoteCommands, AccountQueries) {
    server.reply("GET", "/v1/usage", {.status = 401, .body = R"({"error":"x"})"});
    server.reply("GET", "/v1/ledger", {.status = 204});
    server.reply("GET", "/v1/usage/by-model", {.body = "null"});
    server.reply("GET", "/v1/usage/tasks", {.status = 503, .body = "down"});

    auto unauthorized = get_remote_usage();
    ASSERT_FALSE(unauthorized.has_value());
    // The refusal text is built from the status alone; the x in the scripted body does not appear
    // in it.
    EXPECT_EQ(unauthorized.error().message, "网关返回 HTTP 401 Unauthorized：鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）");
    // The page gets the refusal as keys, the service's answer nested, so it reads whole in its language.
    ASSERT_NE(current_key(unauthorized.error()), nullptr);
    EXPECT_EQ(json::dump(message_json(*current_key(unauthorized.error()))),
              R"({"key":"natGatewayHttpSaid","text":"网关返回 HTTP 401 Unauthorized：鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）",)"
              R"("params":{"error":"401 Unauthorized","message":{"key":"natCredentialRefusedText",)"
              R"("text":"鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）","params":{}}}})");
    // Status 204 counts as success, but an empty body is not JSON, so the failure comes from
    // decoding and not from the status.
    auto empty = get_remote_ledger();
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().message.starts_with("error decoding response body: ")) << empty.error().message;
    // The text null is valid JSON, so this is a successful Result holding a null value, which
    // callers must tell apart from an error.
    auto null_body = get_remote_usage_by_model();
    ASSERT_TRUE(null_body.has_value());
    EXPECT_TRUE(null_body->is_null());
    EXPECT_EQ(get_remote_usage_tasks().error().message, "网关返回 HTTP 503 Service Unavailable");

    for (const auto& q : server.requests()) {
        SCOPED_TRACE(q.path);
        // The trailing slashes of the address are gone; no credential is set, so none is sent
        // (never an empty "Bearer ").
        EXPECT_TRUE(q.path.starts_with("/v1/"));
        EXPECT_FALSE(q.header("Authorization").has_value());
        EXPECT_FALSE(q.header("x-zel-session").has_value());
        EXPECT_FALSE(q.header("x-zel-request-id").has_value());
    }

    // The reply is well formed and differs from a good one only in its 20 s delay, so the error
    // shows that the client gives up waiting before then.
    server.reply("GET", "/v1/usage", {.body = "{}", .delay = 20s});
    auto silent = get_remote_usage();
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().message.starts_with("请求失败: ")) << silent.error().message;
}

// A service answering with JSON nested deep enough to overflow a thread's stack in any
// recursive conversion: each query answers the error of a malformed body instead.
TEST_F(RemoteCommands, DeeplyNestedAnswersAreRefusedLikeMalformedOnes) {
    // The brackets balance, so this is valid JSON of about 400 kB; only its depth can be the
    // reason for refusing it.
    const std::string deep = "{\"data\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    // Five routes serve six queries, since list_remote_models and get_remote_models both read
    // /v1/models.
    for (const char* path : {"/v1/usage", "/v1/ledger", "/v1/usage/tasks", "/v1/usage/by-model", "/v1/models"})
        server.reply("GET", path, {.body = deep});
    const std::pair<const char*, Result<nlohmann::ordered_json> (*)()> queries[] = {
        {"usage", get_remote_usage},         {"ledger", get_remote_ledger},
        {"tasks", get_remote_usage_tasks},   {"by model", get_remote_usage_by_model},
        {"model list", list_remote_models},  {"models", get_remote_models},
    };
    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        auto r = query();
        ASSERT_FALSE(r.has_value());
        // The exact text matters: it shows that the depth limit stopped the parse, not a syntax
        // error somewhere in the body.
        EXPECT_EQ(r.error().message, "error decoding response body: nesting deeper than 128 levels");
    }
}

TEST_F(RemoteCommands, ModelLists) {
    credential.set("tok");
    server.reply("GET", "/v1/models",
                 {.body = R"({"data":[{"kind":"asr","id":"A"},{"kind":"asr","id":"B"},{"kind":"tts"},
                              {"kind":"ASR","id":"C"},{"id":"D"}],"updated_at":"v1"})"});
    // Of the two asr entries A and B the later one is taken. C is passed over because kind is
    // matched with case, D has no kind, and the tts entry has no id, so tts stays empty.
    EXPECT_EQ(*get_remote_models(), nlohmann::ordered_json::parse(R"({"asr":"B","translate":"","tts":""})"));
    auto listed = list_remote_models();
    ASSERT_TRUE(listed.has_value());
    // The list hands on the service's answer whole, so fields next to data, such as updated_at,
    // survive.
    EXPECT_EQ((*listed)["updated_at"], "v1");
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer tok");

    // A bare array has no data member: picking models finds nothing and gives empty names instead
    // of an error, while the list returns the array as it came.
    server.reply("GET", "/v1/models", {.body = R"([{"kind":"asr","id":"A"}])"});
    EXPECT_EQ(*get_remote_models(), nlohmann::ordered_json::parse(R"({"asr":"","translate":"","tts":""})"));
    EXPECT_TRUE(list_remote_models()->is_array());

    // Counted before the switch goes off. The list refuses without sending anything, whereas
    // get_remote_models still asks the service, which accounts for the one extra request.
    const auto sent = server.requests().size();
    shared::remote_enabled_flag().store(false);
    auto off = list_remote_models();
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error().message, "远程服务已关闭，请在用户中心 → 远程服务中开启。");
    EXPECT_TRUE(get_remote_models().has_value());
    EXPECT_EQ(server.requests().size(), sent + 1);
}

TEST_F(RemoteCommands, SpeedTest) {
    server.reply("POST", "/v1/speedtest", {.body = R"({"ms":12})"});
    // A missing model is sent as an explicit null, not left out of the body, as the first recorded
    // request shows.
    auto r = run_speed_test("k", std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ((*r)["ms"], 12);
    ASSERT_TRUE(run_speed_test("asr", "m1").has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"kind":"k","model":null})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
    EXPECT_EQ(seen[1].body, R"({"kind":"asr","model":"m1"})");

    server.reply("POST", "/v1/speedtest", {.status = 500});
    EXPECT_EQ(run_speed_test("k", std::nullopt).error().message, "网关返回 HTTP 500 Internal Server Error");
}

// The switch is still on from SetUp, so the refusals come from the empty address alone.
TEST_F(RemoteCommands, NothingIsSentWithoutAnAddress) {
    shared::set_remote_endpoint("");
    const std::function<Result<nlohmann::ordered_json>()> queries[] = {
        get_remote_ledger, get_remote_usage, get_remote_usage_by_model, get_remote_usage_tasks, get_remote_models,
        [] { return run_speed_test("k", std::nullopt); }};
    for (const auto& q : queries) {
        auto r = q();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "远程服务未配置");
    }
    // The model list words this case differently: with no address it gives the switched-off
    // message even though the flag is on.
    EXPECT_EQ(list_remote_models().error().message, "远程服务已关闭，请在用户中心 → 远程服务中开启。");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteCommands, HealthCommand) {
    credential.set("tok");
    server.reply("GET", "/health", {.body = "ok", .content_type = "text/plain"});
    log::Capture logs;
    // The address to check comes in as an argument, and its trailing slashes are dropped here too,
    // as the recorded path /health shows.
    auto r = check_remote_asr_health_cmd(server.url() + "//");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, nlohmann::ordered_json::parse(
                      R"({"ok":true,"streamingOk":null,"streamingError":null,"credentialRefused":false})"));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/health");
    // The credential is checked with the model list, which needs it.
    EXPECT_EQ(server.requests()[1].path, "/v1/models");
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer tok");
    EXPECT_TRUE(logs.contains("Remote ASR health check result: ✅ online"));

    // An unusable address is an outcome of the check and not a failure of the command: the Result
    // holds a value with ok false, and the streaming fields stay null.
    auto invalid = check_remote_asr_health_cmd("::not a url::");
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ((*invalid)["ok"], false);
    EXPECT_TRUE((*invalid)["streamingOk"].is_null());

    // In streaming mode a healthy address is followed by a probe of the stored channel.
    ASSERT_TRUE(set_remote_model_choice_command(std::nullopt, "streaming", std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt)
                    .has_value());
    auto streaming = *check_remote_asr_health_cmd(server.url());
    EXPECT_EQ(streaming["ok"], true);
    // The loopback server does not pass the streaming probe. That result stands in its own fields
    // and does not pull ok down.
    EXPECT_EQ(streaming["streamingOk"], false);
    EXPECT_TRUE(streaming["streamingError"].is_string());

    // A refused credential is said beside the health route's answer, which stays `ok`: the
    // service is reachable. The probe of the streaming channel runs as for any healthy address.
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        server.reply("GET", "/v1/models", {.status = status, .body = "no"});
        auto refused = check_remote_asr_health_cmd(server.url());
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ((*refused)["ok"], true);
        EXPECT_EQ((*refused)["credentialRefused"], true);
        EXPECT_EQ((*refused)["streamingOk"], false);
    }
    // An address that does not answer says nothing about the credential.
    server.reply("GET", "/health", {.status = 503, .body = "down"});
    EXPECT_EQ(*check_remote_asr_health_cmd(server.url()),
              nlohmann::ordered_json::parse(
                  R"({"ok":false,"streamingOk":null,"streamingError":null,"credentialRefused":false})"));
}

}  // namespace
}  // namespace ql::app
