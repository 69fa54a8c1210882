/*
 * A WebSocket server on a loopback port, with or without TLS, whose connections are driven by a
 * test's script. One thread accepts; each connection gets its own thread, which handles the HTTP
 * upgrade and runs the script, and an accepted one also gets an I/O thread for its frames. The
 * script and I/O threads meet in Peer's frame queue. Settings are copied when a connection is
 * served, so they should be set before the client connects.
 */
#include "support/websocket_test_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "support/temp_home.h"

namespace ql::test {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// The unsigned char cast is needed because tolower is undefined for negative char values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A CA and a server certificate for localhost/127.0.0.1 signed by it, as PEM texts.
struct TestPki {
    // key_pem is the server's key; the CA's key is not kept once the certificate is signed.
    std::string ca_pem, cert_pem, key_pem;
};

std::string pem_of(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied before BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, which is why the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA, for which `signer` must be the key's own pair. Otherwise
// `signer` is the issuer's key.
X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial) {
    X509* x = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from an hour ago until a day from now, so a small clock difference does no harm.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    if (issuer) {
        add_ext(x, issuer, NID_basic_constraints, "CA:FALSE");
        add_ext(x, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    } else {
        add_ext(x, x, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(x, signer, EVP_sha256());
    return x;
}

TestPki make_pki() {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = make_cert(ca_key, ca_key, nullptr, "Quorumlane Test CA", 1);
    X509* cert = make_cert(key, ca_key, ca, "localhost", 2);
    TestPki pki{pem_of(ca), pem_of(cert), pem_of(key)};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return pki;
}

void default_script(WsPeer& peer) {
    // Drains frames until the connection ends or 60 seconds pass without one.
    while (auto f = peer.read(std::chrono::seconds(60)))
        if (f->kind == WsFrame::Kind::Close || f->kind == WsFrame::Kind::Error) return;
}

}  // namespace

std::optional<std::string> WsHandshake::header(std::string_view name) const {
    // Names are compared without case, and the first of several equal headers wins.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return std::nullopt;
}

namespace {

// The connection after its handshake: an I/O thread reads frames into a queue; the script
// thread takes them out and posts its writes.
template <class Ws>
class Peer final : public WsPeer {
public:
    Peer(asio::io_context& ioc, Ws& ws, WsHandshake hs) : ioc_(ioc), ws_(ws), hs_(std::move(hs)) {
        // The first read is started before the I/O thread exists, and the thread is started in the
        // body because its handlers use members declared after io_.
        read_next();
        io_ = std::thread([this] { ioc_.run(); });
    }
    ~Peer() override {
        asio::post(ioc_, [this] {
            ErrorCode ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
        });
        work_.reset();
        ioc_.stop();
        // Handlers capture `this`, so the thread must be gone before any member is destroyed.
        io_.join();
    }

    const WsHandshake& handshake() const override { return hs_; }

    std::optional<WsFrame> read(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return !frames_.empty(); })) return std::nullopt;
        WsFrame f = frames_.front();
        // Close and Error stay at the front of the queue, so every later read returns them at once
        // instead of waiting for its timeout.
        if (f.kind != WsFrame::Kind::Close && f.kind != WsFrame::Kind::Error) frames_.pop_front();
        return f;
    }

    void send_text(std::string text) override {
        // async_write does not copy its buffer; the completion handler's share of `buf` keeps the
        // text alive until the write ends.
        run([this, buf = std::make_shared<std::string>(std::move(text))](auto done) {
            ws_.text(true);
            ws_.async_write(asio::buffer(*buf), [buf, done](ErrorCode, std::size_t) { done(); });
        });
    }
    void send_ping(std::string payload) override {
        run([this, payload](auto done) {
            ws_.async_ping(websocket::ping_data(payload), [done](ErrorCode) { done(); });
        });
    }
    void close() override {
        run([this](auto done) { ws_.async_close(websocket::close_code::normal, [done](ErrorCode) { done(); }); });
    }
    // A read already under way still delivers its message; after that no new one starts, and a
    // later close by the client is not noticed.
    void stop_reading() override { reading_.store(false); }

private:
    template <class Op>
    void run(Op op) {
        // Shared with the handler, because the operation may complete after the wait below has
        // given up.
        auto p = std::make_shared<std::promise<void>>();
        auto f = p->get_future();
        // The stream is not thread-safe, so operations are started on the I/O thread, where the
        // reads run too.
        asio::post(ioc_, [op, p] { op([p] { p->set_value(); }); });
        // A client that does not read can stall a write; the script continues after 5 seconds.
        f.wait_for(std::chrono::seconds(5));
    }
    void push(WsFrame f) {
        {
            std::lock_guard lock(m_);
            frames_.push_back(std::move(f));
        }
        cv_.notify_all();
    }
    void read_next() {
        if (!reading_.load()) return;
        // async_read appends, so the last message must be cleared first.
        buffer_.clear();
        ws_.async_read(buffer_, [this](ErrorCode ec, std::size_t) {
            // Returning without another read makes Close or Error the last frame queued.
            if (ec == websocket::error::closed) return push({WsFrame::Kind::Close, {}});
            if (ec) return push({WsFrame::Kind::Error, ec.message()});
            push({ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary,
                  beast::buffers_to_string(buffer_.data())});
            read_next();
        });
    }

    asio::io_context& ioc_;
    Ws& ws_;
    WsHandshake hs_;
    // Keeps run() from returning when no operation is pending, for example after stop_reading().
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
    std::thread io_;
    beast::flat_buffer buffer_;
    std::atomic<bool> reading_{true};
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<WsFrame> frames_;
};

}  // namespace

struct WebSocketTestServer::Impl {
    bool tls = false;
    TestPki pki;
    TempDir dir{"ql-ws"};
    std::unique_ptr<ssl::context> tls_ctx;
    asio::io_context accept_ioc;
    tcp::acceptor acceptor{accept_ioc};
    int port = 0;
    std::thread accept_thread;

    // Guards the fields from `mode` down. `cv` signals both a new handshake and `stopping`.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    Handshake mode = Handshake::Accept;
    int refusal_status = 403;
    std::function<void(WsPeer&)> script = default_script;
    std::size_t tcp_count = 0;
    std::vector<WsHandshake> handshakes;
    std::vector<std::thread> connections;
    // Lets the destructor shut down connections that their own threads are blocked on.
    std::set<int> open_fds;
    bool stopping = false;

    void serve(tcp::socket socket) {
        // The connection moves to an io_context of its own, so its handlers never share a thread pool.
        const int fd = ::dup(socket.native_handle());
        // The duplicate descriptor keeps the connection open when the accepted socket, tied to
        // accept_ioc, is closed.
        ErrorCode ec;
        socket.close(ec);
        {
            std::lock_guard lock(m);
            open_fds.insert(fd);
        }
        asio::io_context ioc;
        tcp::socket own(ioc, tcp::v4(), fd);
        if (tls) {
            websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(own), *tls_ctx);
            ws.next_layer().handshake(ssl::stream_base::server, ec);
            if (!ec) run_ws(ioc, ws);
        } else {
            websocket::stream<beast::tcp_stream> ws(std::move(own));
            run_ws(ioc, ws);
        }
        std::lock_guard lock(m);
        open_fds.erase(fd);
    }

    template <class Ws>
    void run_ws(asio::io_context& ioc, Ws& ws) {
        // Copied under the lock so the script runs without it, and later changes affect only
        // connections not yet at this point.
        Handshake current;
        int current_refusal = 403;
        std::function<void(WsPeer&)> current_script;
        {
            std::lock_guard lock(m);
            current = mode;
            current_refusal = refusal_status;
            current_script = script;
        }
        // The TCP connection, and TLS if used, is up but the upgrade is never answered. The thread
        // waits here until the server is destroyed.
        if (current == Handshake::Silent) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return stopping; });
            return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        ErrorCode ec;
        // Read here rather than by the WebSocket stream, so the target and headers can be recorded
        // and the upgrade refused with a plain HTTP status.
        http::read(ws.next_layer(), buffer, req, ec);
        if (ec) return;
        WsHandshake hs{std::string(req.target()), {}};
        for (const auto& field : req) hs.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        if (current == Handshake::Refuse) {
            http::response<http::string_body> res{static_cast<http::status>(current_refusal), req.version()};
            res.body() = "refused";
            res.prepare_payload();
            http::write(ws.next_layer(), res, ec);
            return;
        }
        ws.accept(req, ec);
        if (ec) return;
        {
            // Recorded before the script starts, so a test woken by this knows the upgrade was
            // accepted, not that the script has done anything.
            std::lock_guard lock(m);
            handshakes.push_back(hs);
        }
        cv.notify_all();
        // Lives only as long as the script runs: when the script returns, the connection ends.
        Peer<Ws> peer(ioc, ws, std::move(hs));
        current_script(peer);
    }

    void accept_loop() {
        while (true) {
            ErrorCode ec;
            tcp::socket socket(accept_ioc);
            acceptor.accept(socket, ec);
            if (ec) return;
            // Held while the thread is added, so its own use of `m` waits until it is in the list.
            std::lock_guard lock(m);
            if (stopping) return;
            ++tcp_count;
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
};

WebSocketTestServer::WebSocketTestServer(bool tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = tls;
    if (tls) {
        impl_->pki = make_pki();
        // Written for clients to trust; the server itself loads its certificate and key from
        // memory.
        std::ofstream(impl_->dir / "ca.pem") << impl_->pki.ca_pem;
        impl_->tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
        impl_->tls_ctx->use_certificate_chain(asio::buffer(impl_->pki.cert_pem));
        impl_->tls_ctx->use_private_key(asio::buffer(impl_->pki.key_pem), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    // A small window lets a client's sends back up soon once a script stops reading.
    impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(8192));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // Started last, once the acceptor is listening and the TLS context is ready.
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

WebSocketTestServer::~WebSocketTestServer() {
    // The accept thread has to end first, so no connection can be added after the list is taken
    // below.
    stop_listening();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
        // Shutdown wakes threads blocked on a socket while leaving the descriptor for its owner to
        // close.
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        connections.swap(impl_->connections);
    }
    impl_->cv.notify_all();
    // Joined without the lock, since each thread takes it to remove its descriptor. A script that
    // never returns would block here.
    for (auto& t : connections) t.join();
}

std::string WebSocketTestServer::url() const {
    // The TLS form uses the name localhost, which the certificate covers along with 127.0.0.1.
    return impl_->tls ? fmt::format("https://localhost:{}", impl_->port) : fmt::format("http://127.0.0.1:{}", impl_->port);
}

int WebSocketTestServer::port() const { return impl_->port; }
std::filesystem::path WebSocketTestServer::ca_file() const { return impl_->dir / "ca.pem"; }

void WebSocketTestServer::set_handshake(Handshake mode, int refusal_status) {
    std::lock_guard lock(impl_->m);
    impl_->mode = mode;
    impl_->refusal_status = refusal_status;
}

// Runs on the connection's own thread, so with several clients the same script may run
// concurrently.
void WebSocketTestServer::on_connection(std::function<void(WsPeer&)> script) {
    std::lock_guard lock(impl_->m);
    impl_->script = std::move(script);
}

void WebSocketTestServer::stop_listening() {
    // After the join the thread is no longer joinable, so a second call, such as the destructor's,
    // does nothing. Connections already accepted carry on.
    if (!impl_->accept_thread.joinable()) return;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    impl_->accept_thread.join();
    ErrorCode ignored;
    impl_->acceptor.close(ignored);
}

std::size_t WebSocketTestServer::tcp_connections() const {
    std::lock_guard lock(impl_->m);
    // Includes silent and refused connections and failed TLS handshakes, which handshakes() leaves
    // out.
    return impl_->tcp_count;
}

std::vector<WsHandshake> WebSocketTestServer::handshakes() const {
    std::lock_guard lock(impl_->m);
    return impl_->handshakes;
}

bool WebSocketTestServer::wait_for_handshakes(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m);
    // Counts every handshake since the server started: after two, waiting for a third needs n = 3.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->handshakes.size() >= n; });
}

}  // namespace ql::test
