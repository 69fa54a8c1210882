/*
 * Opens a WebSocket over plain TCP or TLS and then serves it from a thread of its own.
 * connect_websocket checks the URL and the credential, resolves the host on the blocking pool and
 * runs the handshake on the calling thread, with one deadline for the whole sequence. The finished
 * stream moves together with its io_context into a StreamConnection, whose thread runs the later
 * reads and writes. Events flow only after start has installed the handler and begun the read
 * loop. Senders block on a future, and a write that misses its bound takes the connection down.
 */
#include "net/websocket_client.h"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "common/keyed_error.h"
#include "common/message_keys.h"
#include "net/http_client.h"
#include "net/websocket_url.h"
#include "platform_base/threads/thread_name.h"
#include "runtime/tasks.h"
#include "platform_base/threads/signal_stack.h"

namespace ql::net {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

static_assert(message_keys::CREDENTIAL_REFUSED_HTTP.text.starts_with(CREDENTIAL_REFUSED_TEXT));
static_assert(message_keys::WS_CONNECT_FAILED.text.starts_with(WS_CONNECT_FAILED_PREFIX));

Error connect_failed(MessageArg cause, ErrorKind kind = ErrorKind::Network) {
    return keyed_error(kind, message_keys::WS_CONNECT_FAILED, {std::move(cause)});
}

Error connect_failed(std::string text, ErrorKind kind = ErrorKind::Network) {
    return connect_failed(MessageArg{"error", std::move(text)}, kind);
}

}  // namespace

// Refuses control characters, above all CR and LF, which would end the header line and let a value
// add headers of its own; tab is allowed. The unsigned type matters: byte 0xE9 is 233 and passes,
// while as a signed char it would be -23 and fail the test.
bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return false;
    return true;
}

struct WebSocketConnection::Impl {
    virtual ~Impl() = default;
    virtual void start(std::function<void(WebSocketEvent)> on_event) = 0;
    virtual Result<void> send(std::string data, bool binary, std::chrono::milliseconds bound) = 0;
    virtual Result<void> send_close(std::chrono::milliseconds bound) = 0;
};

namespace {

// One connection over `Ws` (plain or TLS). Every operation on the stream runs on the I/O
// thread, so reads and writes never race; callers wait on futures.
template <class Ws>
class StreamConnection final : public WebSocketConnection::Impl {
public:
    // Takes over a stream whose handshake is complete. The work guard keeps run() from returning
    // while nothing is pending, for instance between construction and start.
    StreamConnection(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<ssl::context> tls,
                     std::unique_ptr<Ws> ws)
        : ioc_(std::move(ioc)), tls_(std::move(tls)), ws_(std::move(ws)), work_(asio::make_work_guard(*ioc_)) {
        // Each send is one whole frame: services read an audio chunk per frame, and Beast would
        // otherwise cut anything above its write buffer into continuation frames.
        ws_->auto_fragment(false);
        // The handshake has already run this context until it was out of work, which leaves it
        // stopped; without restart, run() would return at once.
        ioc_->restart();
        thread_ = std::thread([this] {
            platform_base::threads::ensure_signal_stack();
            platform_base::threads::set_current_thread_name("ws-io");
            ioc_->run();
        });
    }

    // Joins the I/O thread before the members go, because its handlers use the stream and the
    // buffer. It must not run on that thread itself, for example inside on_event, since a thread
    // cannot join itself.
    ~StreamConnection() override {
        asio::post(*ioc_, [this] {
            ErrorCode ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
        });
        work_.reset();
        ioc_->stop();
        if (thread_.joinable()) thread_.join();
    }

    // Returns at once; on_event is later called on the I/O thread, so a slow handler holds up
    // reads and writes. A handler must not call send: it would wait for a write that only its own
    // thread can carry out, until the bound runs out and the connection is broken.
    void start(std::function<void(WebSocketEvent)> on_event) override {
        asio::post(*ioc_, [this, on_event = std::move(on_event)]() mutable {
            on_event_ = std::move(on_event);
            // Beast calls this from within a read, so it has to be in place before the first one
            // starts.
            ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                if (kind == websocket::frame_type::close) return;  // the read ends with "closed"
                on_event_({kind == websocket::frame_type::ping ? WebSocketEvent::Kind::Ping : WebSocketEvent::Kind::Pong,
                           std::string(payload)});
            });
            read_next();
        });
    }

    Result<void> send(std::string data, bool binary, std::chrono::milliseconds bound) override {
        if (broken_.load()) return Error{ErrorKind::Closed, "connection already broken"};
        // The promise and the buffer are shared with the write handler because the caller may give
        // up at its bound while the write is still pending; both then live until the handler has
        // run.
        auto done = std::make_shared<std::promise<ErrorCode>>();
        auto result = done->get_future();
        auto buffer = std::make_shared<std::string>(std::move(data));
        asio::post(*ioc_, [this, done, buffer, binary] {
            ws_->binary(binary);
            ws_->async_write(asio::buffer(*buffer),
                             [done, buffer](ErrorCode ec, std::size_t) { done->set_value(ec); });
        });
        return wait(result, bound, "send");
    }

    // Does not consult broken_, so on a broken connection the error comes from the stream itself.
    Result<void> send_close(std::chrono::milliseconds bound) override {
        auto done = std::make_shared<std::promise<ErrorCode>>();
        auto result = done->get_future();
        asio::post(*ioc_, [this, done] {
            ws_->async_close(websocket::close_reason{}, [done](ErrorCode ec) { done->set_value(ec); });
        });
        return wait(result, bound, "close");
    }

private:
    Result<void> wait(std::future<ErrorCode>& result, std::chrono::milliseconds bound, std::string_view what) {
        // Both failure paths mark the connection broken, so a later send fails at once with
        // Closed. After a time-out the result is abandoned, and the socket is closed to release
        // the pending write.
        if (result.wait_for(bound) != std::future_status::ready) {
            break_connection();
            return Error{ErrorKind::Timeout, fmt::format("{} not written within {} ms", what, bound.count())};
        }
        if (const ErrorCode ec = result.get()) {
            broken_.store(true);
            return Error{ErrorKind::Network, ec.message()};
        }
        return {};
    }

    // A stuck write would hold the stream forever: the transport goes, every pending
    // operation ends with an error.
    void break_connection() {
        broken_.store(true);
        // Posted so that the socket is touched on the I/O thread alone. A pending read then fails,
        // and the handler receives a Failed event.
        asio::post(*ioc_, [this] {
            ErrorCode ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
        });
    }

    void read_next() {
        buffer_.clear();
        // Reads one whole message, even if the peer split it into frames. After Closed or Failed
        // no further read is started, so the loop ends there.
        ws_->async_read(buffer_, [this](ErrorCode ec, std::size_t) {
            if (ec == websocket::error::closed) {
                on_event_({WebSocketEvent::Kind::Closed, {}});
                return;
            }
            if (ec) {
                on_event_({WebSocketEvent::Kind::Failed, ec.message()});
                return;
            }
            on_event_({ws_->got_text() ? WebSocketEvent::Kind::Text : WebSocketEvent::Kind::Binary,
                       beast::buffers_to_string(buffer_.data())});
            read_next();
        });
    }

    // Order matters: members are destroyed from last to first, so the stream goes before the TLS
    // context and the io_context it depends on.
    std::unique_ptr<asio::io_context> ioc_;
    std::unique_ptr<ssl::context> tls_;  // outlives the stream that uses it
    std::unique_ptr<Ws> ws_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    beast::flat_buffer buffer_;
    std::function<void(WebSocketEvent)> on_event_;
    std::atomic<bool> broken_{false};
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Only the handshake headers Beast needs, then ours; no User-Agent, origin or subprotocol.
template <class Ws>
void decorate(Ws& ws, std::vector<std::pair<std::string, std::string>> headers) {
    // Runs when Beast builds the upgrade request. set replaces a field of the same name, so of two
    // equal names in the list the later value is sent. The erase comes first, which lets a caller
    // supply a User-Agent of its own.
    ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
        req.erase(beast::http::field::user_agent);
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
}

// Runs `ioc` until `finished` or the deadline; on the deadline the socket is closed and
// the pending handlers drained.
template <class Ws>
bool run_until(asio::io_context& ioc, Ws& ws, const bool& finished, std::chrono::steady_clock::time_point deadline) {
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        ioc.run_one_until(deadline);
    }
    if (finished) return true;
    ErrorCode ignored;
    // The pending handlers refer to locals of the calling function, so they must complete before
    // this returns. Closing the socket makes them end with an error, and restart lets run() work
    // even if the context had stopped.
    beast::get_lowest_layer(ws).socket().close(ignored);
    ioc.restart();
    ioc.run();
    return false;
}

// A declined upgrade names the service's status; a refused credential says so in the words
// every path uses for it.
Error handshake_failed(const ErrorCode& failure, const websocket::response_type& answer) {
    // Only a declined upgrade carries an HTTP status to report; connect and TLS failures keep
    // their own text. A 503 adds "(HTTP 503 Service Unavailable)", while a 401 takes the
    // credential wording below.
    if (failure != websocket::error::upgrade_declined || answer.result_int() == 0)
        return connect_failed(failure.message());
    const int status = static_cast<int>(answer.result_int());
    if (is_credential_refusal(status))
        return connect_failed(MessageArg{"error", keyed_error(ErrorKind::Network, message_keys::CREDENTIAL_REFUSED_HTTP,
                                                              {{"status", status_with_reason(status)}})});
    return connect_failed(fmt::format("{} (HTTP {})", failure.message(), status_with_reason(status)));
}

struct Handshake {
    std::string host_header;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
};

Result<std::unique_ptr<WebSocketConnection>> open_plain(const tcp::resolver::results_type& endpoints,
                                                        Handshake hs,
                                                        std::chrono::steady_clock::time_point deadline) {
    auto ioc = std::make_unique<asio::io_context>();
    auto ws = std::make_unique<PlainWs>(*ioc);
    decorate(*ws, std::move(hs.headers));
    bool finished = false;
    ErrorCode failure;
    websocket::response_type answer;
    // Each path that ends the sequence must set finished, or run_until would sit out the deadline
    // and report a time-out.
    beast::get_lowest_layer(*ws).async_connect(endpoints, [&](ErrorCode ec, const tcp::endpoint&) {
        if (ec) {
            failure = ec;
            finished = true;
            return;
        }
        ws->async_handshake(answer, hs.host_header, hs.target, [&](ErrorCode ec2) {
            failure = ec2;
            finished = true;
        });
    });
    if (!run_until(*ioc, *ws, finished, deadline)) return connect_failed("timed out", ErrorKind::Timeout);
    if (failure) return handshake_failed(failure, answer);
    // Moving the pointers leaves the objects at their heap addresses, so the stream's reference to
    // its io_context stays valid.
    return std::make_unique<WebSocketConnection>(
        std::make_unique<StreamConnection<PlainWs>>(std::move(ioc), nullptr, std::move(ws)));
}

Result<std::unique_ptr<WebSocketConnection>> open_tls(const tcp::resolver::results_type& endpoints,
                                                      const std::string& host, Handshake hs,
                                                      std::chrono::steady_clock::time_point deadline) {
    auto ioc = std::make_unique<asio::io_context>();
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    ErrorCode ec;
    tls->set_default_verify_paths(ec);
    if (ec) return connect_failed(ec.message());
    // Set before the stream is created, because an OpenSSL connection copies the verify mode from
    // its context at that moment.
    tls->set_verify_mode(ssl::verify_peer);
    auto ws = std::make_unique<TlsWs>(*ioc, *tls);
    // Chain verification alone would accept a valid certificate issued for a different host; this
    // also compares the name.
    ws->next_layer().set_verify_callback(ssl::host_name_verification(host));
    if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), host.c_str()))
        return connect_failed("cannot set the TLS server name");
    decorate(*ws, std::move(hs.headers));
    bool finished = false;
    ErrorCode failure;
    websocket::response_type answer;
    beast::get_lowest_layer(*ws).async_connect(endpoints, [&](ErrorCode e1, const tcp::endpoint&) {
        if (e1) {
            failure = e1;
            finished = true;
            return;
        }
        // The upgrade request, and with it the Authorization header, goes out only after the TLS
        // handshake has accepted the certificate.
        ws->next_layer().async_handshake(ssl::stream_base::client, [&](ErrorCode e2) {
            if (e2) {
                failure = e2;
                finished = true;
                return;
            }
            ws->async_handshake(answer, hs.host_header, hs.target, [&](ErrorCode e3) {
                failure = e3;
                finished = true;
            });
        });
    });
    if (!run_until(*ioc, *ws, finished, deadline)) return connect_failed("timed out", ErrorKind::Timeout);
    if (failure) return handshake_failed(failure, answer);
    return std::make_unique<WebSocketConnection>(
        std::make_unique<StreamConnection<TlsWs>>(std::move(ioc), std::move(tls), std::move(ws)));
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
WebSocketConnection::~WebSocketConnection() = default;

void WebSocketConnection::start(std::function<void(WebSocketEvent)> on_event) { impl_->start(std::move(on_event)); }

Result<void> WebSocketConnection::send_binary(std::string bytes, std::chrono::milliseconds bound) {
    return impl_->send(std::move(bytes), true, bound);
}

Result<void> WebSocketConnection::send_text(std::string text, std::chrono::milliseconds bound) {
    return impl_->send(std::move(text), false, bound);
}

Result<void> WebSocketConnection::send_close(std::chrono::milliseconds bound) { return impl_->send_close(bound); }

Result<std::unique_ptr<WebSocketConnection>> connect_websocket(const WebSocketRequest& request,
                                                               std::chrono::milliseconds limit) {
    // Fixed before any work, so the steps share one budget: with a limit of 10 s, a lookup of 3 s
    // leaves 7 s for connecting and the handshake.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto url = parse_websocket_url(request.url);
    if (!url) return std::move(url).error();

    Handshake hs{url->host_header(), url->target, {}};
    // No credential set: no header, never an empty "Bearer ".
    if (request.bearer_credential && !request.bearer_credential->empty()) {
        std::string value = "Bearer " + *request.bearer_credential;
        if (!is_valid_header_value(value)) return Error{ErrorKind::InvalidInput, std::string(INVALID_HEADER_VALUE)};
        if (!url->tls && !is_loopback_host(url->host))
            return Error{ErrorKind::InvalidInput,
                         fmt::format("refusing to send the service credential over plain http to {}", url->host)};
        hs.headers.emplace_back("Authorization", std::move(value));
    }
    // An extra header with a forbidden character is left out and the connection goes ahead,
    // whereas a bad credential fails the call.
    for (const auto& [name, value] : request.headers)
        if (is_valid_header_value(value)) hs.headers.emplace_back(name, value);

    // getaddrinfo may block for long: it runs on the blocking pool, bounded by our deadline.
    auto resolved = runtime::spawn_blocking_with_result(
        [host = url->host, port = std::to_string(url->port)]() -> std::pair<tcp::resolver::results_type, ErrorCode> {
            // The task owns its context and its copies of host and port, since it may still be
            // running after the caller has left at the deadline.
            asio::io_context ioc;
            tcp::resolver resolver(ioc);
            ErrorCode ec;
            auto results = resolver.resolve(host, port, ec);
            return {results, ec};
        });
    if (resolved.wait_until(deadline) != std::future_status::ready)
        return connect_failed("timed out resolving the host", ErrorKind::Timeout);
    auto [endpoints, ec] = resolved.get();
    if (ec) return connect_failed(ec.message());

    if (url->tls) return open_tls(endpoints, url->host, std::move(hs), deadline);
    return open_plain(endpoints, std::move(hs), deadline);
}

}  // namespace ql::net
