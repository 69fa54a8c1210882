#pragma once
// A real WebSocket server (Boost.Beast) on 127.0.0.1 for tests of streaming clients. Each
// accepted connection runs the test's script on a thread of its own; the script reads the
// client's frames with a time-out and writes frames back. With TLS the server presents a
// certificate for "localhost" and 127.0.0.1 signed by a CA made at start-up; ca_file() names
// that CA's PEM file for clients that should trust it.
//
//   test::WebSocketTestServer server;
//   server.on_connection([](test::WsPeer& peer) {
//       while (auto f = peer.read(5s)) if (f->kind == test::WsFrame::Kind::Close) break;
//   });

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::test {

struct WsHandshake {
    std::string target{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::optional<std::string> header(std::string_view name) const;  // any letter case
};

struct WsFrame {
    enum class Kind { Text, Binary, Close, Error };
    Kind kind = Kind::Text;
    std::string data{};
};

// One accepted connection, as its script sees it. Writes wait until the frame is written.
class WsPeer {
public:
    virtual ~WsPeer() = default;
    virtual const WsHandshake& handshake() const = 0;
    // The next frame; none when `timeout` passed. After Close or Error, every read repeats it.
    virtual std::optional<WsFrame> read(std::chrono::milliseconds timeout) = 0;
    virtual void send_text(std::string text) = 0;
    virtual void send_ping(std::string payload) = 0;
    // A Close frame (the client answers it).
    virtual void close() = 0;
    // Stops taking frames off the socket, so the client's sends back up.
    virtual void stop_reading() = 0;
};

class WebSocketTestServer {
public:
    enum class Handshake { Accept, Silent, Refuse };

    explicit WebSocketTestServer(bool tls = false);
    ~WebSocketTestServer();
    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    // "http://127.0.0.1:<port>" or "https://localhost:<port>": a service address.
    std::string url() const;
    int port() const;
    std::filesystem::path ca_file() const;

    // Refuse answers the upgrade with `refusal_status`.
    void set_handshake(Handshake mode, int refusal_status = 403);
    // Runs for every accepted connection after the handshake; the default reads until Close.
    void on_connection(std::function<void(WsPeer&)> script);
    // Further connections are refused (the port closes).
    void stop_listening();

    std::size_t tcp_connections() const;
    std::vector<WsHandshake> handshakes() const;
    // Waits until `n` handshakes have completed.
    bool wait_for_handshakes(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
