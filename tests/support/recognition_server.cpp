/*
 * Runs a loopback speech recognition service whose texts state how much voiced audio arrived
 * instead of what was said. A Beast front end serves each connection on its own thread: plain
 * requests are forwarded to an httplib server on a second port, and WebSocket upgrades become
 * observers or streaming sessions. A session feeds its audio to an Ear, which decides on partials
 * and finals, and say() writes and records them. Results and commanded faults are shared under one
 * mutex, the observer list under another. Shutdown must release held uploads and end the
 * connection threads before the inner server stops.
 */
#include "support/recognition_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <httplib.h>

#include "support/websocket_frame_tap.h"

namespace ql::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using ErrorCode = boost::system::error_code;
// A streaming session's socket sees each frame the client sends.
using SessionWs = websocket::stream<FrameTapSocket>;

namespace {

constexpr int RATE = 16000;
// Counted in samples, not bytes: a window of 320 takes 640 bytes of 16-bit audio.
constexpr std::size_t WINDOW = 320;  // 20 ms
// On a scale where full amplitude is 1.0, so a steady level above about 655 of 32768 counts as
// voiced.
constexpr double VOICE_RMS = 0.02;
constexpr std::size_t PARTIAL_EVERY = RATE / 5;              // 200 ms of voiced audio
// 9600 samples, which is thirty silent windows in a row.
constexpr std::size_t FINAL_AFTER_SILENCE = RATE * 6 / 10;   // 600 ms
constexpr auto HEARTBEAT_EVERY = std::chrono::seconds(5);
constexpr std::size_t BODY_LIMIT = 256u * 1024 * 1024;

// Reads 2 * WINDOW bytes, which the caller must have. Samples are little-endian and put together
// byte by byte, so the pointer needs no alignment.
bool window_voiced(const unsigned char* bytes) {
    double sum = 0.0;
    for (std::size_t i = 0; i < WINDOW; ++i) {
        const auto v = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        const double s = v / 32768.0;
        sum += s * s;
    }
    return std::sqrt(sum / WINDOW) > VOICE_RMS;
}

// The samples of a PCM WAV file (the "data" chunk), or none.
std::string wav_samples(const std::string& file) {
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return {};
    // The chunks follow the 12-byte RIFF header, each with a four-byte name, a four-byte size and
    // its content.
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size = 0;
        // The size is taken in the machine's byte order, so this relies on a little-endian host.
        std::memcpy(&size, file.data() + at + 4, 4);
        // A stated size beyond the end of the file is cut to the bytes that are there.
        if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, std::min<std::size_t>(size, file.size() - at - 8));
        // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// One streaming session's ear: counts voiced audio and says when an utterance has ended.
struct Ear {
    Ear(std::atomic<int>& counter, bool shared_openings) : utterances(&counter), shared_openings(shared_openings) {}

    std::atomic<int>* utterances;  // shared by every connection of the server
    bool shared_openings;          // RecognitionServerConfig::shared_openings
    // Audio bytes not yet judged; a client's messages need not end on a window boundary.
    std::string pending;
    // All three count samples: the utterance's voiced audio, the unbroken silence since the last
    // voiced window, and the voiced audio since the last partial.
    std::size_t voiced = 0, silent_run = 0, since_partial = 0;
    bool speaking = false;
    std::string shown;  // the last partial text of the utterance being heard

    // The messages this audio calls for, in order.
    std::vector<std::pair<std::string, std::string>> hear(std::string_view pcm) {
        std::vector<std::pair<std::string, std::string>> out;
        pending.append(pcm);
        std::size_t at = 0;
        // Only whole windows are judged: 1500 pending bytes hold two of them (1280 bytes), and 220
        // stay for the next call.
        for (; at + 2 * WINDOW <= pending.size(); at += 2 * WINDOW) {
            if (window_voiced(reinterpret_cast<const unsigned char*>(pending.data() + at))) {
                speaking = true;
                voiced += WINDOW;
                since_partial += WINDOW;
                // Any voiced window starts the silence count again, so short pauses stay inside
                // one utterance.
                silent_run = 0;
                // Only voiced samples count here, so a partial is due at each tenth voiced window
                // (10 * 320 = 3200), however many pauses lie between.
                if (since_partial >= PARTIAL_EVERY) {
                    since_partial = 0;
                    out.emplace_back(partial());
                }
            } else if (speaking && (silent_run += WINDOW) >= FINAL_AFTER_SILENCE) {
                // Silence before any speech is not counted, because speaking is tested first in
                // the condition.
                for (auto& m : end_of_utterance()) out.push_back(std::move(m));
            }
        }
        pending.erase(0, at);
        return out;
    }
    std::pair<std::string, std::string> partial() {
        // The number is only read here, not taken: after two utterances, 6400 voiced samples give
        // "hearing 0.4 s of speech 3". final() takes the 3, unless another session finishes an
        // utterance in between.
        shown = shared_openings
                    ? seconds_text("voiced", double(voiced) / RATE)
                    : fmt::format("{} of speech {}", seconds_text("hearing", double(voiced) / RATE), utterances->load() + 1);
        return {"partial", shown};
    }
    // The final of the utterance, after a partial when it had none: each utterance's text is
    // new to the flow, and a final right after the previous one would share its first words
    // ("Speech number"), which the flow takes for a rewrite of them.
    std::vector<std::pair<std::string, std::string>> end_of_utterance() {
        std::vector<std::pair<std::string, std::string>> out;
        // shown is still empty when the utterance had fewer than ten voiced windows. With shared
        // openings the final then goes out alone.
        if (shown.empty() && !shared_openings) out.push_back(partial());
        out.push_back(final());
        return out;
    }
    // A whole sentence, as a service sends it: short finals would stay open in the flow.
    std::pair<std::string, std::string> final() {
        // Must be formatted before voiced is reset below.
        const std::string voiced_text = seconds_text("voiced", double(voiced) / RATE);
        auto message = std::make_pair(std::string("final"),
                                      shared_openings ? fmt::format("{}, utterance {}", voiced_text, ++*utterances)
                                                      : fmt::format("Speech number {} was heard, {}.", ++*utterances, voiced_text));
        voiced = silent_run = since_partial = 0;
        speaking = false;
        // An empty shown means that the next utterance has no partial yet; end_of_utterance() and
        // drop_due() both rely on that.
        shown.clear();
        return message;
    }
};

}  // namespace

// Judges by the same windows and threshold as Ear, so an upload reports the same voiced length as
// the same samples streamed as one utterance. A tail shorter than a window is left out.
double voiced_seconds(const std::string& pcm16) {
    std::size_t voiced = 0;
    for (std::size_t at = 0; at + 2 * WINDOW <= pcm16.size(); at += 2 * WINDOW)
        if (window_voiced(reinterpret_cast<const unsigned char*>(pcm16.data() + at))) voiced += WINDOW;
    return double(voiced) / RATE;
}

// Rounds to one decimal: 20160 voiced samples are 1.26 s and read "voiced 1.3 s".
std::string seconds_text(const char* prefix, double seconds) { return fmt::format("{} {:.1f} s", prefix, seconds); }

// Used at once by the test's thread, the accept thread, the connection threads and httplib's
// workers. config needs no lock because it is set before any of the server's threads start and is
// not changed afterwards.
struct RecognitionServer::Impl {
    RecognitionServerConfig config;
    httplib::Server inner;
    int inner_port = 0;
    std::thread inner_thread;

    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    // Zero lets the system choose at the first listen(); the chosen port is then kept, so a
    // restart binds the same one and url() stays valid.
    int port = 0;
    std::thread accept_thread;
    bool listening = false;  // the test thread's own: stop() and start() come from it
    std::atomic<int> utterances{0};

    mutable std::mutex mutex;
    std::vector<RecognitionAnswer> answers;
    std::vector<std::string> targets;
    std::size_t sessions = 0;
    std::size_t refused = 0;
    // Sockets whose connection thread is still serving, so that stop() and the destructor can wake
    // threads blocked on them.
    std::set<int> open_fds;
    std::vector<std::thread> connections;
    std::vector<std::shared_ptr<websocket::stream<tcp::socket>>> observers;
    std::mutex observers_mutex;
    std::condition_variable released_cv;  // held uploads wait on it (under mutex)
    bool released = false;
    std::size_t hanging = 0;
    // Commanded faults (under mutex).
    bool drop_armed = false;
    std::size_t drop_frames = 0;
    std::vector<std::string> dropped;
    std::size_t fail_upgrades = 0;
    std::size_t failed_upgrades = 0;
    ClientFrameCounts client_frames;

    void listen() {
        const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
        acceptor.open(ep.protocol());
        // Lets a restart bind the same port while connections of the earlier run are still in
        // TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        listening = true;
        accept_thread = std::thread([this] { accept_loop(); });
    }

    void stop_listening() {
        // The destructor comes here again after a stop(), and joining the thread a second time
        // would throw.
        if (!listening) return;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        // The shutdown makes the blocked accept fail, which ends accept_loop(). The acceptor is
        // closed only after the join, so the thread never works on a closed one.
        accept_thread.join();
        ErrorCode ignored;
        acceptor.close(ignored);
        listening = false;
    }

    // True when this connection is to be dropped now, after the audio frame it just took.
    bool drop_due(const Ear& ear) {
        std::lock_guard lock(mutex);
        if (!drop_armed) return false;
        // The countdown runs over the audio messages of all sessions. A count of 3 reaches zero at
        // the third message; if that session shows no partial then, the drop stays armed until a
        // message finds one.
        if (drop_frames > 0) --drop_frames;
        if (drop_frames > 0 || ear.shown.empty()) return false;
        drop_armed = false;
        dropped.push_back(ear.shown);
        return true;
    }

    // Ends the stream after what was written (no Close frame), then waits for the peer to go.
    void drop(SessionWs& ws) {
        auto& socket = beast::get_lowest_layer(ws);
        ErrorCode ec;
        // Only the sending side is closed, so the peer can still read what was written and then
        // sees end of file.
        socket.shutdown(tcp::socket::shutdown_send, ec);
        // Incoming data is read and thrown away, since closing with unread data would send a reset
        // that can cost the peer messages it has not read yet.
        char sink[4096];
        while (!ec) socket.read_some(asio::buffer(sink), ec);
    }

    void hold_upload() {
        // The wait gives up the mutex, so other requests go on. Only the destructor sets released,
        // and hanging counts the uploads ever held, not those held now.
        std::unique_lock lock(mutex);
        ++hanging;
        released_cv.wait(lock, [&] { return released; });
    }

    bool authorized(std::string_view header) {
        if (header == "Bearer " + config.credential) return true;
        std::lock_guard lock(mutex);
        ++refused;
        return false;
    }

    void record(RecognitionAnswer a) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(a));
    }

    void start_inner() {
        inner.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        inner.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req.get_header_value("Authorization"))) {
                res.status = 401;
                return;
            }
            res.set_content(json{{"data", config.models}, {"updated_at", "2026-12-01T00:00:00Z"}}.dump(),
                            "application/json");
        });
        inner.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req.get_header_value("Authorization"))) {
                res.status = 401;
                return;
            }
            // Comes after the authorization check, so a refused upload is not held or counted as
            // hanging.
            if (config.hang_uploads) {
                hold_upload();
                res.status = 503;
                return;
            }
            const auto samples = wav_samples(req.get_file_value("file").content);
            // A file that is not a PCM WAV gives no samples and reads "voiced 0.0 s". The piece
            // length includes silence and assumes 16000 samples a second: 32000 bytes are 1 s.
            RecognitionAnswer a{.kind = "upload",
                                .text = seconds_text("voiced", voiced_seconds(samples)),
                                .model = req.get_file_value("model").content,
                                .piece_seconds = double(samples.size() / 2) / RATE};
            res.set_content(json{{"text", a.text}}.dump(), "application/json");
            // httplib sends the response after the handler returns, so answers() already holds the
            // upload when the client gets its reply.
            a.written_at = std::chrono::system_clock::now();
            record(std::move(a));
        });
        inner_port = inner.bind_to_any_port("127.0.0.1");
        // Bound means listening: connections wait in the backlog until the loop takes them.
        inner_thread = std::thread([this] { inner.listen_after_bind(); });
    }

    void accept_loop() {
        for (;;) {
            tcp::socket socket(ioc);
            ErrorCode ec;
            acceptor.accept(socket, ec);
            if (ec) return;
            // Held until the thread is stored, so a connection that ends at once cannot erase its
            // descriptor before it was inserted.
            std::lock_guard lock(mutex);
            open_fds.insert(socket.native_handle());
            connections.emplace_back([this, s = std::move(socket)]() mutable {
                // Read before the move, after which s no longer has the socket.
                const int fd = s.native_handle();
                serve(std::move(s));
                std::lock_guard lock(mutex);
                open_fds.erase(fd);
            });
        }
    }

    void serve(tcp::socket socket) {
        // Outlives a single request, because a read may take in bytes that belong to the next one.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Beast's default limit for a request body is 1 MiB, which longer recordings exceed.
            parser.body_limit(BODY_LIMIT);
            ErrorCode ec;
            http::read_header(socket, buffer, parser, ec);
            if (ec) return;
            // A client that asks for this may hold back the body until it is answered, which is
            // why the header is read on its own first.
            if (parser.get()[http::field::expect] == "100-continue") {
                http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
                http::write(socket, go, ec);
            }
            if (!parser.is_done()) http::read(socket, buffer, parser, ec);
            if (ec) return;
            auto req = parser.release();
            // The connection does not come back to HTTP: upgrade() takes over the socket and this
            // loop ends.
            if (websocket::is_upgrade(req)) return upgrade(std::move(socket), std::move(req));
            auto res = forward(req);
            http::write(socket, res, ec);
            if (ec || !req.keep_alive()) return;
        }
    }

    http::response<http::string_body> forward(const http::request<http::string_body>& req) {
        httplib::Client client("127.0.0.1", inner_port);
        // An upload held longer than this fails here and reaches its client as 502.
        client.set_read_timeout(60, 0);
        httplib::Headers headers;
        std::string content_type;
        for (const auto& f : req) {
            const std::string name(f.name_string());
            // The content type goes to Post as an argument, and the client writes its own host,
            // length and connection headers; copying them as well would send them twice or with
            // wrong values.
            if (f.name() == http::field::content_type) content_type = std::string(f.value());
            else if (f.name() != http::field::host && f.name() != http::field::content_length &&
                     f.name() != http::field::connection && f.name() != http::field::expect &&
                     f.name() != http::field::transfer_encoding)
                headers.emplace(name, std::string(f.value()));
        }
        const std::string target(req.target());
        httplib::Result r = req.method() == http::verb::post
                                ? client.Post(target.c_str(), headers, req.body(), content_type.c_str())
                                : client.Get(target.c_str(), headers);
        http::response<http::string_body> res{r ? http::int_to_status(static_cast<unsigned>(r->status))
                                                : http::status::bad_gateway,
                                              req.version()};
        if (r) {
            res.set(http::field::content_type, r->get_header_value("Content-Type"));
            res.body() = r->body;
        }
        res.keep_alive(req.keep_alive());
        // Sets the Content-Length, by which a client on a kept-alive connection knows where the
        // body ends.
        res.prepare_payload();
        return res;
    }

    void upgrade(tcp::socket socket, http::request<http::string_body> req) {
        const std::string target(req.target());
        const bool observe = target.starts_with("/observe");
        ErrorCode ec;
        // An observer needs no credential. The path is tested before the credential, so a wrong
        // path gets 401 without adding to refused.
        if (!observe && (!target.starts_with("/v1/audio/realtime-asr") ||
                         !authorized(std::string(req[http::field::authorization])))) {
            http::response<http::string_body> res{http::status::unauthorized, req.version()};
            res.keep_alive(false);
            res.prepare_payload();
            http::write(socket, res, ec);
            return;
        }
        // Tested after the authorization, so a refused attempt or an observer does not use up a
        // commanded failure.
        if (!observe && take_upgrade_failure()) {
            http::response<http::string_body> res{http::status::internal_server_error, req.version()};
            res.body() = R"({"error":"internal error"})";
            res.keep_alive(false);
            res.prepare_payload();
            http::write(socket, res, ec);
            return;
        }
        if (observe) {
            auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
            ws->accept(req, ec);
            if (ec) return;
            std::lock_guard lock(observers_mutex);
            observers.push_back(ws);
            return;  // written to by the sessions; closed when the server ends
        }
        auto ws = std::make_shared<SessionWs>(std::move(socket), client_frames);
        ws->accept(req, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex);
            // Counted after the handshake, so refused and failed upgrades do not appear as
            // sessions.
            ++sessions;
            targets.push_back(target);
        }
        const std::string model = model_of(target);
        // The Ear is this connection's own and only the utterance number is shared, so numbering
        // goes on when a client reconnects.
        Ear ear(utterances, config.shared_openings);
        auto last_said = std::chrono::steady_clock::now();
        for (;;) {
            beast::flat_buffer frame;
            // Returns one whole message, even when the client sent it in several frames.
            ws->read(frame, ec);
            if (ec) return;
            const std::string data = beast::buffers_to_string(frame.data());
            if (ws->got_text()) {
                if (json::parse(data, nullptr, false).value("type", "") != "end") continue;
                // An utterance in progress gets its final at once instead of waiting for the 600
                // ms of silence. Audio short of a whole window is not counted.
                if (ear.speaking)
                    for (const auto& m : ear.end_of_utterance()) say(*ws, model, m, /*answers_end=*/true);
                ws->close(websocket::close_code::normal, ec);
                return;
            }
            auto messages = ear.hear(data);
            // The service's keep-alive: a session that hears nothing still gets a frame now and then.
            if (messages.empty() && std::chrono::steady_clock::now() - last_said >= HEARTBEAT_EVERY)
                messages.emplace_back("hb", "");
            for (auto& m : messages) {
                if (!say(*ws, model, m)) return;
                // Every message puts off the heartbeat. It is considered only when audio arrives,
                // so a client that sends nothing gets none.
                last_said = std::chrono::steady_clock::now();
            }
            // Comes after the writes, so the partial that is recorded as dropped was sent to the
            // client first.
            if (drop_due(ear)) {
                ++utterances;  // the dropped utterance keeps its number; the next one takes a new one
                return drop(*ws);
            }
        }
    }

    bool take_upgrade_failure() {
        // Test and decrement share one lock, so a count of 2 fails two attempts even when they
        // arrive together.
        std::lock_guard lock(mutex);
        if (fail_upgrades == 0) return false;
        --fail_upgrades;
        ++failed_upgrades;
        return true;
    }

    static std::string model_of(const std::string& target) {
        const auto at = target.find("model=");
        if (at == std::string::npos) return {};
        // For "?model=abc&x=1", at is 1 and the ampersand is at 10, so the length is 10 - 1 - 6 =
        // 3. Without an ampersand the length becomes huge and substr stops at the end of the text.
        return target.substr(at + 6, target.find('&', at) - at - 6);
    }

    bool say(SessionWs& ws, const std::string& model,
             const std::pair<std::string, std::string>& message, bool answers_end = false) {
        // Heartbeats are neither recorded as answers nor passed to observers.
        if (message.first == "hb") {
            ErrorCode ec;
            ws.text(true);
            ws.write(asio::buffer(std::string(R"({"type":"hb","up_ok":true})")), ec);
            return !ec;
        }
        const std::string frame = json{{"type", message.first}, {"text", message.second}}.dump();
        RecognitionAnswer a{.kind = message.first, .text = message.second, .model = model, .answers_end = answers_end};
        // Stamped before the write, so that the time does not lie after the client's receipt of
        // the message.
        a.written_at = std::chrono::system_clock::now();
        ws.text(true);
        ErrorCode ec;
        ws.write(asio::buffer(frame), ec);
        // Recorded even when the write failed, and only after it, so a client can have a message
        // shortly before answers() shows it.
        record(a);
        if (message.first == "final") {
            // Held during the writes too, because two sessions must not write to one observer's
            // stream at the same time. A failed observer does not disturb the session.
            std::lock_guard lock(observers_mutex);
            for (auto& o : observers) {
                ErrorCode ignored;
                o->text(true);
                o->write(asio::buffer(frame), ignored);
            }
        }
        return !ec;
    }
};

RecognitionServer::RecognitionServer(RecognitionServerConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    // Comes before listen(), so that forward() has a port to connect to when the first request
    // arrives.
    impl_->start_inner();
    impl_->listen();
}

RecognitionServer::~RecognitionServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // Connection threads with a held upload wait in forward() for the inner server, and the
        // joins below would wait with them.
        impl_->released = true;
    }
    impl_->released_cv.notify_all();
    // After this no connection can be added, so the list taken below is complete.
    impl_->stop_listening();
    {
        std::lock_guard lock(impl_->observers_mutex);
        // The thread of an observer's connection ends right after the handshake and removes its
        // descriptor from open_fds, so these sockets are shut down separately.
        for (auto& o : impl_->observers) {
            ErrorCode ignored;
            beast::get_lowest_layer(*o).shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        // Shut down rather than closed, since each socket belongs to its thread; the blocked read
        // there fails and the thread ends.
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // Swapped out so that the joins run without the mutex, which each connection thread takes
        // at its end.
        connections.swap(impl_->connections);
    }
    for (auto& t : connections) t.join();
    impl_->observers.clear();
    // Stopped last, because connection threads may be forwarding to it until they are joined.
    impl_->inner.stop();
    impl_->inner_thread.join();
}

std::string RecognitionServer::url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
int RecognitionServer::port() const { return impl_->port; }

std::vector<RecognitionAnswer> RecognitionServer::answers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->answers;
}

std::vector<std::string> RecognitionServer::final_texts() const {
    std::vector<std::string> out;
    // Everything recorded except partials counts as final, so the texts of uploads are included.
    for (const auto& a : answers())
        if (a.kind != "partial") out.push_back(a.text);
    return out;
}

std::size_t RecognitionServer::streaming_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

std::size_t RecognitionServer::audio_messages() const { return impl_->client_frames.binary_messages.load(); }
std::size_t RecognitionServer::audio_frames() const { return impl_->client_frames.binary_frames.load(); }

std::size_t RecognitionServer::refused() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused;
}

std::vector<std::string> RecognitionServer::streaming_targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

std::size_t RecognitionServer::hanging_uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hanging;
}

}  // namespace ql::test

namespace ql::test {

void RecognitionServer::drop_after_frames(std::size_t frames) {
    std::lock_guard lock(impl_->mutex);
    // Good for one drop. With a count of 0 it happens at the next audio message after which that
    // session shows a partial.
    impl_->drop_armed = true;
    impl_->drop_frames = frames;
}

std::vector<std::string> RecognitionServer::dropped_partials() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dropped;
}

void RecognitionServer::fail_next_upgrades(std::size_t count) {
    std::lock_guard lock(impl_->mutex);
    // Replaces what is left of an earlier count, so 0 cancels it.
    impl_->fail_upgrades = count;
}

std::size_t RecognitionServer::failed_upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failed_upgrades;
}

void RecognitionServer::stop() {
    // Accepting ends first, so no new connection can slip in after the descriptors below are shut
    // down.
    impl_->stop_listening();
    // The connection threads end on their own; the destructor joins them.
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
}

void RecognitionServer::start() {
    // Recorded answers, counters and utterance numbers carry on from before the stop.
    if (!impl_->listening) impl_->listen();
}

RecognitionServerConfig batch_recognition_service(const std::string& model_id, const std::string& credential,
                                                  bool hang_uploads) {
    // The explicit array keeps the model list an array; nlohmann::json turns a brace list into an
    // object when every element is a pair that starts with a string.
    return {.models = nlohmann::json::array(
                {{{"id", model_id}, {"display_name", "Loopback Batch ASR"}, {"kind", "asr"}, {"mode", "batch"}}}),
            .credential = credential,
            .hang_uploads = hang_uploads};
}

RecognitionServerConfig streaming_recognition_service(const std::string& model_id, const std::string& display_name,
                                                      const std::string& credential) {
    return {.models = nlohmann::json::array({{{"id", model_id},
                                              {"display_name", display_name},
                                              {"kind", "asr"},
                                              {"mode", "streaming"},
                                              {"price", 0.0001},
                                              {"price_unit", "second"},
                                              {"languages", "English"},
                                              {"language_codes", {"en"}}}}),
            .credential = credential};
}

}  // namespace ql::test
