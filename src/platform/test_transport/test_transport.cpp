/*
 * Runs a small HTTP and WebSocket server on one background thread. A GET or HEAD is answered from
 * the embedded assets, while an upgrade request that passes the bridge check turns its connection
 * into a page attached to the router. The acceptor, the connection coroutines and the pages share
 * one io_context run by that single thread, so their state has no locks, and a page's send() posts
 * its work there instead of touching the socket. Pages are kept alive by the shared pointers in
 * their pending handlers. The real port, and with it the origin the bridge check compares, is
 * known only after start().
 */
#include "platform/test_transport/test_transport.h"

#include <chrono>
#include <vector>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "assets/asset_server.h"
#include "common/log.h"
#include "ipc/page_messages.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::platform::test_transport {
namespace {

constexpr const char* LOG_TARGET = "app_lib::platform::test_transport";
constexpr std::string_view IPC_PATH = "/__ql/ipc";

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string random_token() {
    // Zero padding keeps each half at least 16 hex digits long, and hex digits need no escaping in
    // a query, which query_value() would not undo.
    return fmt::format("{:016x}{:016x}", assets::os_nonce(), assets::os_nonce());
}

// The value of one query parameter (no escapes: tokens and labels are plain).
std::string query_value(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    // For "/__ql/ipc?token=ab&label=main" the first round compares "token", drops nine characters
    // with the '&', and the second compares "label". The first match wins, a pair without '=' is
    // skipped, and a missing name gives the same empty string as an empty value.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

bool same_secret(const std::string& a, const std::string& b) {
    // The sizes must match first because CRYPTO_memcmp reads a.size() bytes from both; its running
    // time does not depend on where the contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One WebSocket connection: a page of the given window.
class WsPage : public ipc::PageChannel, public std::enable_shared_from_this<WsPage> {
public:
    WsPage(tcp::socket socket, std::string label, ipc::Router& router)
        : ws_(std::move(socket)), label_(std::move(label)), router_(router), pace_(ws_.get_executor()) {}

    const std::string& label() const override { return label_; }
    bool local() const override { return true; }

    void send(std::string message) override {
        // Posting makes send() usable from other threads: queue_ and the flags are touched only on
        // the socket's executor. The captured shared pointer keeps the page alive until the
        // handler has run, so a page must be owned by a shared_ptr.
        asio::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
            if (ipc::is_page_reply(m)) self->reply_waiting_ = true;
            self->queue_.push_back(std::move(m));
            self->write_when_due();
        });
    }

    void run(http::request<http::string_body> request) {
        // A frame's last segment must not wait for the page's delayed acknowledgement of the
        // one before (Nagle): that held a delivery 20-45 ms in a stream of events.
        beast::error_code option_error;  // without it the page is only slower
        beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), option_error);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            // After a failed handshake the page was never attached, so there is nothing to detach;
            // releasing the handler's pointer destroys it.
            if (ec) return;
            // Attaching comes before the first read, so the router knows the page before it
            // receives a message from it.
            self->router_.attach(self);
            self->read_next();
        });
    }

private:
    void read_next() {
        // One read is pending at a time, and the next starts only after the router has returned,
        // which keeps a page's messages in order. A receive() that blocks also holds up the other
        // connections on this thread.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                // A normal close arrives here as an error too. This is where an attached page is
                // detached, and no further read is started.
                self->router_.detach(self);
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            // async_read appends to the buffer, so without this the next message would begin with
            // the text of this one.
            self->buffer_.consume(self->buffer_.size());
            self->router_.receive(self, text);
            self->read_next();
        });
    }

    // What piled up while the last frame was on its way, or while events waited for their frame
    // (ipc::page_delivery_due), goes out as one frame: a burst of events costs the page about
    // one delivery per display frame instead of one each.
    void write_when_due() {
        // A WebSocket stream takes one write at a time. Messages queued meanwhile are not
        // forgotten, because the write's completion handler calls this method again.
        if (writing_ || queue_.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        const auto due = ipc::page_delivery_due(reply_waiting_, last_write_, now);
        if (due <= now) {
            write_next();
            return;
        }
        if (pacing_) return;  // the timer already set goes off at the same time
        pacing_ = true;
        pace_.expires_at(due);
        pace_.async_wait([self = shared_from_this()](beast::error_code) {
            self->pacing_ = false;
            // The state may have changed since the timer was set: a reply may have taken the whole
            // queue along, or a later frame may have moved the due time. So the decision is made
            // afresh instead of writing at once.
            self->write_when_due();
        });
    }

    void write_next() {
        // The asynchronous write only refers to the bytes of out_, so they must stay unchanged
        // until it completes; writing_ keeps a second call from replacing them.
        out_ = ipc::join_page_messages(queue_);
        queue_.clear();
        reply_waiting_ = false;
        writing_ = true;
        last_write_ = std::chrono::steady_clock::now();
        ws_.text(true);
        ws_.async_write(asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (!ec) self->write_when_due();
        });
    }

    websocket::stream<tcp::socket> ws_;
    std::string label_;
    ipc::Router& router_;
    beast::flat_buffer buffer_;
    std::vector<std::string> queue_;  // waiting for the frame in flight
    std::string out_;                 // the frame in flight
    bool writing_ = false;
    bool reply_waiting_ = false;      // a reply is in queue_: it goes without waiting for a frame
    asio::steady_timer pace_;
    bool pacing_ = false;
    std::chrono::steady_clock::time_point last_write_{};
};

}  // namespace

struct TestTransport::Impl {
    const assets::AssetSource& assets;
    const config::DirectiveMap* policy;
    ipc::Router& router;
    TestTransportOptions options;
    std::string token = random_token();
    // The hint 1 promises that a single thread runs the context. It is declared before the
    // acceptor, which needs it at construction and must be destroyed before it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // Stays 0 until start() stores the bound port.
    std::uint16_t port = 0;
    std::thread thread;

    Impl(const assets::AssetSource& a, const config::DirectiveMap* p, ipc::Router& r, TestTransportOptions o)
        : assets(a), policy(p), router(r), options(std::move(o)) {}

    std::string origin() const { return fmt::format("http://{}:{}", options.address, port); }

    void accept_next() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;  // closed
            // Each connection gets its own coroutine and the next accept is armed right away, so a
            // client that stays connected does not keep others out.
            asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
            accept_next();
        });
    }

    http::response<http::string_body> answer(const http::request<http::string_body>& request) {
        http::response<http::string_body> res{http::status::ok, request.version()};
        res.set(http::field::cache_control, "no-store");
        res.keep_alive(request.keep_alive());
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            res.result(http::status::method_not_allowed);
        } else if (auto served = assets::serve_asset(assets, policy, std::string(request.target())); !served) {
            res.result(http::status::not_found);
            res.set(http::field::content_type, "text/plain");
            res.body() = served.error().message;
        } else {
            res.set(http::field::content_type, served->content_type);
            if (served->content_security_policy)
                res.set("Content-Security-Policy", *served->content_security_policy);
            if (request.method() == http::verb::get) res.body() = std::move(served->body);
        }
        // Must follow the last change to the body: it derives Content-Length from it, which a
        // client on a kept-alive connection needs to find the end of the answer.
        res.prepare_payload();
        return res;
    }

    // The bridge only for this origin's pages with the run's token.
    bool may_open_bridge(const http::request<http::string_body>& request) const {
        std::string_view target{request.target().data(), request.target().size()};
        // Only the part before '?' is compared; without a '?' the whole target is.
        if (target.substr(0, target.find('?')) != IPC_PATH) return false;
        // Browsers set Origin themselves in a WebSocket handshake. A missing header reads as an
        // empty string and does not match.
        if (std::string(request[http::field::origin]) != origin()) return false;
        return same_secret(query_value(target, "token"), token);
    }

    asio::awaitable<void> serve_connection(tcp::socket socket) {
        // Outlives the single request, since a read may already have fetched the first bytes of
        // the next one.
        beast::flat_buffer buffer;
        beast::error_code ec;
        for (;;) {
            http::request<http::string_body> request;
            co_await http::async_read(socket, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            if (websocket::is_upgrade(request)) {
                if (!may_open_bridge(request)) {
                    log_warn(LOG_TARGET, "refused a bridge connection from origin '{}'",
                             std::string(request[http::field::origin]));
                    http::response<http::string_body> res{http::status::forbidden, request.version()};
                    res.body() = "forbidden";
                    res.prepare_payload();
                    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
                    co_return;
                }
                std::string label = query_value({request.target().data(), request.target().size()}, "label");
                // The label was copied out before the request is moved away. Moving the socket
                // hands the connection to the page, so the end of this coroutine does not close
                // it, and run()'s handler takes over ownership of the page.
                std::make_shared<WsPage>(std::move(socket), label.empty() ? "main" : label, router)->run(std::move(request));
                co_return;
            }
            auto res = answer(request);
            co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !res.keep_alive()) co_return;
        }
    }
};

TestTransport::TestTransport(const assets::AssetSource& assets, const config::DirectiveMap* policy, ipc::Router& router,
                             TestTransportOptions options)
    : impl_(std::make_unique<Impl>(assets, policy, router, std::move(options))) {}

TestTransport::~TestTransport() { stop(); }

Result<void> TestTransport::start() {
    beast::error_code ec;
    auto address = asio::ip::make_address(impl_->options.address, ec);
    if (ec || !address.is_loopback())
        return Error{ErrorKind::InvalidInput, "test transport: not a loopback address: " + impl_->options.address};
    tcp::endpoint endpoint{address, impl_->options.port};
    impl_->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the ones before succeeded, so ec still holds the first failure at the
    // end.
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{ErrorKind::Io, fmt::format("test transport: listen on {}: {}", impl_->options.address, ec.message())};
    // With a requested port of 0 the system has chosen one, so it is read back. This precedes the
    // thread's start because the bridge check needs it in origin().
    impl_->port = impl_->acceptor.local_endpoint().port();
    // An accept must be pending before run() is called, which would otherwise return at once for
    // lack of work.
    impl_->accept_next();
    impl_->thread = std::thread([this] {
        platform_base::threads::ensure_signal_stack();
        impl_->io.run();
    });
    log_info(LOG_TARGET, "test transport serving {}", impl_->origin());
    return {};
}

void TestTransport::stop() {
    // Not joinable before a successful start() or after an earlier stop(), so repeated calls and
    // the destructor's call do nothing then.
    if (!impl_->thread.joinable()) return;
    asio::post(impl_->io, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
    });
    // Makes run() return without waiting for open connections; after the join no handler runs any
    // more. The transport's own thread must not call stop(), as it cannot join itself.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t TestTransport::port() const { return impl_->port; }
std::string TestTransport::origin() const { return impl_->origin(); }
const std::string& TestTransport::token() const { return impl_->token; }

}  // namespace ql::platform::test_transport
