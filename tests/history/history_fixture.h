#pragma once
// A migrated database in a private folder, registered as the application's AppState, with
// every command bound to a dispatcher, and a credential key file of its own.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "database/manager.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "database/db_fixture.h"
#include "dispatch/call_helper.h"
#include "support/key_file_vault.h"

namespace ql::test {

struct HistoryTest : ::testing::Test {
    DbFixture fx;
    KeyFileVault vault{fx.dir / "config"};
    std::shared_ptr<database::AppState> state;
    dispatch::AppHandle app;
    dispatch::Registry registry;
    std::optional<dispatch::Dispatcher> dispatcher;

    void SetUp() override {
        ASSERT_TRUE(vault.installed());
        auto m = database::DatabaseManager::open(fx.env);
        ASSERT_TRUE(m.has_value()) << m.error().message;
        state = std::make_shared<database::AppState>(database::AppState{std::move(*m)});
        ASSERT_TRUE(app.state().manage(state));
        app::register_all_commands(registry);
        dispatcher.emplace(registry, app);
    }
    void TearDown() override {
        dispatcher.reset();
        if (state) state->db.cleanup();
    }

    const database::ConnectionPool& pool() { return state->db.pool(); }

    // The reply text of a successful call; fails the test otherwise.
    std::string ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto out = call(*dispatcher, name, std::move(args));
        EXPECT_TRUE(out.handled);
        EXPECT_TRUE(out.ok.has_value()) << name << ": " << out.error.value_or("(no reply)");
        return out.ok.value_or("");
    }
    // The error string of a failing call; fails the test otherwise.
    std::string err(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto out = call(*dispatcher, name, std::move(args));
        EXPECT_TRUE(out.handled);
        EXPECT_TRUE(out.error.has_value()) << name << " answered " << out.ok.value_or("(no reply)");
        return out.error.value_or("");
    }
    nlohmann::json ok_json(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto text = ok(name, std::move(args));
        return nlohmann::json::parse(text.empty() ? "null" : text);
    }
};

}  // namespace ql::test
