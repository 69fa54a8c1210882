#pragma once
// The browser test transport: serves the embedded pages over HTTP on a loopback address and
// carries the command and event bridge over a WebSocket at /__ql/ipc, so a browser driven by
// the tests talks to the real router. Only for tests: a connection needs the per-run token
// and must come from a page of this server's own origin.

#include <cstdint>
#include <memory>
#include <string>

#include "assets/asset_source.h"
#include "common/result.h"
#include "config/security_policy.h"
#include "ipc/router.h"

namespace ql::platform::test_transport {

struct TestTransportOptions {
    std::string address = "127.0.0.1";  // loopback only
    std::uint16_t port = 0;              // 0: any free port
};

class TestTransport {
public:
    // Every argument must outlive the transport; `policy` may be null (no policy header).
    TestTransport(const assets::AssetSource& assets, const config::DirectiveMap* policy, ipc::Router& router,
                  TestTransportOptions options = {});
    ~TestTransport();
    TestTransport(const TestTransport&) = delete;
    TestTransport& operator=(const TestTransport&) = delete;

    // Binds and starts serving on a thread of its own.
    Result<void> start();
    void stop();

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>": the only origin whose pages may open the bridge.
    std::string origin() const;
    // Random per run; the WebSocket address carries it as ?token=…
    const std::string& token() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::platform::test_transport
