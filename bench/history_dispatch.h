#pragma once
// The history benchmarks' path: a database registered as AppState and every command bound,
// so a figure covers dispatcher, body and reply text.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "dispatch/injected_types.h"
#include "app/register_all.h"
#include "database/manager.h"

namespace ql::bench {

class BenchDispatcher {
public:
    explicit BenchDispatcher(const database::ConnectionPool& pool)
        : state_(std::make_shared<database::AppState>(database::AppState{database::DatabaseManager(pool)})) {
        app_.state().manage(state_);
        app::register_all_commands(registry_);
    }

    // The reply text, as the shell would send it; empty on failure.
    std::string call(const std::string& name, nlohmann::json args) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto reply = done->get_future();
        dispatch::CommandCall c;
        c.name = name;
        c.args = std::move(args);
        c.reply = [done](dispatch::CommandResult r) { done->set_value(r ? dispatch::reply_text(*r) : std::string()); };
        dispatcher_.handle_command(std::move(c));
        return reply.get();
    }

private:
    std::shared_ptr<database::AppState> state_;
    dispatch::AppHandle app_;
    dispatch::Registry registry_;
    dispatch::Dispatcher dispatcher_{registry_, app_};
};

}  // namespace ql::bench
