/*
 * Drives the storage commands by name through a dispatcher that shares one AppHandle with the
 * start-up and exit steps. The order matters: the first-launch question is asked before start-up
 * and again after it, and the pool is checked once the exit step has run. The event capture is
 * attached to the bus before all this, so it sees the start-up events.
 */
#include <gtest/gtest.h>

#include <future>

#include "dispatch/dispatcher.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "database/setup.h"
#include "support/event_capture.h"
#include "support/temp_home.h"

namespace ql::database {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

dispatch::CommandResult call(const dispatch::Dispatcher& d, std::string name) {
    // The reply callback shares ownership of the promise, which also makes the lambda copyable; a
    // promise itself can only be moved.
    auto done = std::make_shared<std::promise<dispatch::CommandResult>>();
    auto fut = done->get_future();
    dispatch::CommandCall c;
    c.name = std::move(name);
    c.reply = [done](dispatch::CommandResult r) { done->set_value(std::move(r)); };
    EXPECT_TRUE(d.handle_command(std::move(c)));
    EXPECT_EQ(fut.wait_for(20s), std::future_status::ready);
    return fut.get();
}

// The application's own path: start-up through the handle, the four commands through the
// dispatcher, the exit step through the handle.
TEST(StorageCommands, ThroughTheDispatcherWithTheApplicationHandle) {
    test::TempHome home;
    fs::path data = home.data_home() / "com.quorumlane.app";
    runtime::EventBus bus;
    auto capture = std::make_shared<test::EventCapture>();
    bus.add_sink("main", capture);
    dispatch::AppHandle app(bus);
    dispatch::Registry registry;
    app::register_all_commands(registry);
    dispatch::Dispatcher d(registry, app);

    auto first = call(d, "check_first_launch");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(*first, true);
    EXPECT_FALSE(fs::exists(data));

    ASSERT_TRUE(initialize_database_on_startup(app).has_value());
    ASSERT_TRUE(app.state().try_get<AppState>());
    // Waits for the last expected event, so the comparison of names below sees both and checks
    // their order.
    EXPECT_TRUE(capture->wait_for("first-launch-detected", 5s).has_value());
    EXPECT_EQ(capture->names(), (std::vector<std::string>{"database-initialized", "first-launch-detected"}));

    EXPECT_EQ(*call(d, "check_first_launch"), false);
    EXPECT_EQ(*call(d, "get_database_directory"), data.string());
    // Held to the end, both to show that a fresh initialise keeps the same state and to reach the
    // pool after the exit step.
    auto registered = app.state().try_get<AppState>();
    EXPECT_EQ(*call(d, "initialize_fresh_database"), nullptr);
    EXPECT_EQ(app.state().try_get<AppState>(), registered) << "the registered state stays";

    cleanup_database_on_exit(app);
    EXPECT_TRUE(registered->db.pool().is_closed());
}

}  // namespace
}  // namespace ql::database
