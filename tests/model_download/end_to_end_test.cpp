// A model downloaded, listed and deleted through the program's own bridge: the test host
// (real router and dispatcher) reached over its WebSocket, with the model hosts pointed at
// a loopback peer.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model_fixture.h"
#include "model_peer.h"
#include "support/temp_home.h"
#include "support/test_host_bridge.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// This name serves three times: as the top folder inside the archive, as the file name in the
// peer's URL and as the folder the model is installed into.
const std::string SENSE_DIR = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";

// Progress payloads on `page` until a final stage.
std::vector<json> progress_until_final(BridgePage& page) {
    // The result ends with the final payload itself. Messages are read until one arrives, with no
    // time limit in this loop.
    std::vector<json> out;
    for (;;) {
        const json m = page.next_message();
        // Messages without a "record" are dropped. The event's name is not checked, so this works
        // as long as the page listens to nothing but model progress.
        if (!m.contains("record")) continue;
        const auto& payload = m["record"]["payload"];
        // The payload may arrive as JSON text or as a ready object; both end up as objects in the
        // result.
        out.push_back(payload.is_string() ? json::parse(payload.get<std::string>()) : payload);
        const std::string stage = out.back()["stage"];
        if (stage == "done" || stage == "error" || stage == "cancelled") return out;
    }
}

TEST(ModelDownloadEndToEnd, DownloadListDelete) {
    TempHome home;
    const fs::path models = home.home() / "models";
    const fs::path archive = home.home() / "sense.tar.bz2";
    make_archive(archive, {{SENSE_DIR + "/model.onnx", "file", "model"}, {SENSE_DIR + "/tokens.txt", "file", "t"}});
    ModelPeer peer;
    peer.file("/k2-fsa/sherpa-onnx/releases/download/asr-models/" + SENSE_DIR + ".tar.bz2", read_file(archive));
    const fs::path hosts = home.home() / "hosts.json";
    // The file has to exist before the host starts, because the host gets its path through the
    // environment. Each host gets its own prefix on the one peer, so a request to the proxy asks
    // for a path under /proxy, which the peer does not serve.
    write_file(hosts, json{{"code_host", peer.url()},
                           {"code_proxy", peer.url() + "/proxy"},
                           {"hub", peer.url() + "/hub"},
                           {"hub_mirror", peer.url() + "/mirror"},
                           {"second_hub", peer.url() + "/second"}}
                          .dump());

    TestHostProcess host({}, {{"QL_TEST_MODEL_HOSTS", hosts.string()}});
    BridgePage page(host);
    ASSERT_TRUE(page.call("set_models_directory_custom", {{"dir", models.string()}})["ok"]);
    // Subscribed before the download is started, so that its first stages are not missed.
    ASSERT_TRUE(page.call("plugin:event|listen", {{"event", "model-download-progress"}, {"handler", 1u}})["ok"]);

    // Asks the program again on each call, so a later call shows the new state. A model that is
    // not listed gives a null value.
    auto listed = [&] {
        const json reply = page.call("get_downloadable_models");
        for (const auto& m : reply["value"])
            if (m["id"] == "sense-voice") return m;
        return json();
    };
    const json before = listed();
    EXPECT_EQ(before["sources"][0]["label"], "GitHub");
    EXPECT_EQ(before["sources"][1]["label"], "gh-proxy 镜像");

    const json started = page.call("download_model", {{"modelId", "sense-voice"}});
    ASSERT_TRUE(started["ok"]) << started;
    std::vector<std::string> stages;
    // Repeated stages are folded into one, because the number of "downloading" payloads is not
    // fixed: downloading, downloading, extracting becomes downloading, extracting.
    for (const auto& p : progress_until_final(page))
        if (stages.empty() || stages.back() != p["stage"]) stages.push_back(p["stage"]);
    // The proxy (tried first) has no such file; the code host has.
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "extracting", "verifying", "done"}));
    EXPECT_EQ(read_file(models / SENSE_DIR / "model.onnx"), "model");

    const json installed = listed();
    EXPECT_EQ(installed["installed"], true);
    EXPECT_EQ(installed["downloading"], false);
    EXPECT_TRUE(page.call("delete_model", {{"modelId", "sense-voice"}})["ok"]);
    EXPECT_EQ(listed()["installed"], false);
}

}  // namespace
}  // namespace ql::test
