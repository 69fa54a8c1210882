// The updater's shell keys as a page calls them through the router: the reply forms, the
// progress channel on a page callback, and the release of a held update.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "config/access_list.h"
#include "ipc/router.h"
#include "platform/shell/process_restart.h"
#include "platform/updater/register_updater.h"
#include "update_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Replies and progress records both arrive through send, possibly on another thread than the
// test's, so one mutex guards the message list for the sender and both readers.
class Page : public ipc::PageChannel {
public:
    const std::string& label() const override { return label_; }
    bool local() const override { return true; }
    void send(std::string message) override {
        std::lock_guard lock(m_);
        messages_.push_back(json::parse(message));
        cv_.notify_all();
    }
    // Waits for the reply to call `id`.
    json reply(std::uint64_t id) {
        std::unique_lock lock(m_);
        json found;
        // The condition is tested before the first wait, so a reply that came in earlier is found
        // at once. After 60 seconds without one, the result stays null and the test goes on
        // instead of hanging.
        cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& m : messages_)
                if (m.contains("id") && m["id"] == id) return found = m, true;
            return false;
        });
        return found;
    }
    // Does not wait: it returns what has arrived so far, in order of arrival, so call it after the
    // reply that ends the work.
    std::vector<json> callbacks(std::uint64_t handler) {
        std::lock_guard lock(m_);
        std::vector<json> out;
        for (const auto& m : messages_)
            if (m.contains("callback") && m["callback"] == handler) out.push_back(m["record"]);
        return out;
    }

private:
    std::string label_ = "main";
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<json> messages_;
};

std::string call(std::uint64_t id, std::string_view cmd, const json& args = json::object()) {
    return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

// Puts a router with the updater's keys in front of a fresh update fixture for each test. Members
// are built in the order they are declared, so the access list and the bus have to stand before
// the router that takes them.
class UpdaterKeys : public ::testing::Test {
protected:
    UpdaterKeys() {
        // The settings are taken once here, so a test changes what the updater sees by changing
        // the server's replies, not the configuration. The last argument receives the path of the
        // installed program and makes it the restart target.
        platform::updater::register_updater_keys(
            router, std::make_shared<platform::updater::Updater>(f.config()),
            [](const fs::path& exe) { platform::shell::set_restart_executable(exe); });
        router.attach(page);
    }
    // The restart target belongs to the whole process. An empty path brings back the default,
    // which the second test expects to be /proc/self/exe even when it runs after a successful
    // install.
    ~UpdaterKeys() override { platform::shell::set_restart_executable({}); }

    UpdateFixture f;
    config::AccessList access = config::resolve_access_list(config::main_capability());
    runtime::EventBus bus;
    ipc::Router router{access, [](auto&&, auto&&, auto&&, ipc::Reply r) { r(nullptr); }, bus};
    std::shared_ptr<Page> page = std::make_shared<Page>();
};

TEST_F(UpdaterKeys, CheckInstallAndRestartTarget) {
    const auto package = f.make_package("good", "new");
    f.publish("0.2.10", package, f.key.sign_base64(package));

    router.receive(page, call(1, "plugin:updater|check"));
    const json checked = page->reply(1);
    ASSERT_EQ(checked["ok"], true) << checked.dump();
    const json& update = checked["value"];
    // The texts are compared whole, so an extra or missing field fails too. The rid is copied from
    // the reply because its value is not fixed.
    EXPECT_EQ(update.dump(), json({{"body", "Faster start"}, {"currentVersion", "0.2.1"}, {"date", "2026-12-01T00:00:00Z"},
                                   {"rid", update["rid"]}, {"version", "0.2.10"}})
                                 .dump());
    const auto rid = update["rid"].get<std::uint64_t>();

    router.receive(page, call(2, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", 7}}));
    const json installed = page->reply(2);
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    EXPECT_EQ(installed["value"], nullptr);

    // Reading without a wait relies on every progress record being sent before the reply to call
    // 2.
    const auto events = page->callbacks(7);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", fs::file_size(package)}}}}));
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Leaves out the first and last events: with 5 events, i runs over 1, 2 and 3. Their chunk
    // lengths have to add up to the size of the package.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, fs::file_size(package));
    EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "new");
    EXPECT_EQ(platform::shell::restart_executable(), f.root() / "bin" / "quorumlane");
}

TEST_F(UpdaterKeys, NoUpdateAndReleasedUpdates) {
    // The feed offers the version already installed, so the check succeeds with null instead of an
    // update.
    f.server.reply("GET", "/latest.json", {.body = UpdateFixture::feed_json("0.2.1", f.server.url() + "/p", "c2ln")});
    router.receive(page, call(1, "plugin:updater|check"));
    EXPECT_EQ(page->reply(1).dump(), R"({"id":1,"ok":true,"value":null})");

    // Nothing is served at /p: a check needs only the feed, and the package is fetched when an
    // install is asked for.
    f.server.reply("GET", "/latest.json", {.body = UpdateFixture::feed_json("0.3.0", f.server.url() + "/p", "c2ln")});
    router.receive(page, call(2, "plugin:updater|check"));
    const auto rid = page->reply(2)["value"]["rid"].get<std::uint64_t>();
    // Closing the resource drops the held update, so the same rid is refused below and the restart
    // target stays at its default.
    router.receive(page, call(3, "plugin:resources|close", {{"rid", rid}}));
    EXPECT_EQ(page->reply(3)["ok"], true);
    router.receive(page, call(4, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", 1}}));
    const json refused = page->reply(4);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "no pending update with resource id " + std::to_string(rid));
    EXPECT_EQ(platform::shell::restart_executable(), fs::path("/proc/self/exe"));
}

}  // namespace
}  // namespace ql::test
