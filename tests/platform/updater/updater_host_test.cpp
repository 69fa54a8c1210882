// The update cycle through the test host's bridge, with its updater flags: check, install
// with progress on a page callback, and the restart written to a file.

#include <gtest/gtest.h>

#include "support/test_host_bridge.h"
#include "update_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(UpdaterTestHost, CheckInstallRestartThroughTheBridge) {
    UpdateFixture f;
    const auto package = f.make_package("good", "new");
    f.publish("0.2.10", package, f.key.sign_base64(package));
    const fs::path restart_file = f.work / "restart.txt";

    {
        // The build's own settings: no feed, so the check fails with a clear text.
        TestHostProcess host;
        BridgePage page(host);
        const json failed = page.call("plugin:updater|check");
        EXPECT_EQ(failed["ok"], false);
        EXPECT_EQ(failed["error"], "the updater is not configured: this build names no update feed or key");
    }

    TestHostProcess host({"--updater-feed", f.feed_url(), "--updater-pubkey", f.key.public_key_base64(),
                          "--updater-ca", f.certs.ca_file().string(), "--install-root", f.root().string(),
                          "--restart-file", restart_file.string()});
    BridgePage page(host);
    const json checked = page.call("plugin:updater|check");
    ASSERT_EQ(checked["ok"], true) << checked;
    EXPECT_EQ(checked["value"]["version"], "0.2.10");
    EXPECT_EQ(checked["value"]["currentVersion"], "0.2.1");

    const json installed =
        page.call("plugin:updater|download_and_install", {{"rid", checked["value"]["rid"]}, {"onEvent", 3}});
    ASSERT_EQ(installed["ok"], true) << installed;
    std::vector<json> callbacks;
    for (auto& m : page.take_kept())
        if (m.contains("callback")) callbacks.push_back(std::move(m));
    ASSERT_GE(callbacks.size(), 3u);
    EXPECT_EQ(callbacks.front()["callback"], 3);
    EXPECT_EQ(callbacks.front()["record"]["event"], "Started");
    EXPECT_EQ(callbacks.back()["record"], json({{"event", "Finished"}}));
    EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "new");

    EXPECT_EQ(page.call("plugin:process|restart")["ok"], true);
    EXPECT_EQ(read_file(restart_file), (f.root() / "bin" / "quorumlane").string() + "\n");
}

}  // namespace
}  // namespace ql::test
