#pragma once
// The test host (the program's router and dispatcher behind the test transport) as a child
// process, and a page of one of its windows on the bridge's WebSocket, as the page tests
// reach it: for native tests that drive commands and events end to end.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::test {

class TestHostProcess {
public:
    // Starts the build's ql_test_host with `args` (and `env` added to this process's
    // environment) and blocks until its first line names the bridge; origin() stays empty
    // (and the test fails) when it does not come up.
    explicit TestHostProcess(const std::vector<std::string>& args = {},
                             const std::vector<std::pair<std::string, std::string>>& env = {});
    // Closes the host's stdin, which ends it, and reaps it (killed when it lingers).
    ~TestHostProcess();
    TestHostProcess(const TestHostProcess&) = delete;
    TestHostProcess& operator=(const TestHostProcess&) = delete;

    const std::string& origin() const { return origin_; }  // "http://127.0.0.1:<port>"
    const std::string& port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    int pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string origin_, port_, token_;
};

class BridgePage {
public:
    explicit BridgePage(const TestHostProcess& host, const std::string& label = "main");
    ~BridgePage();
    BridgePage(const BridgePage&) = delete;
    BridgePage& operator=(const BridgePage&) = delete;

    // The call's reply. Every other message that arrives meanwhile (events, callbacks) is kept,
    // in order, for next_message() and take_kept().
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    // The next message that is no reply: a kept one, else the next from the bridge (blocks).
    nlohmann::json next_message();
    // The kept messages, which are forgotten here.
    std::vector<nlohmann::json> take_kept();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
