// From a loopback server writing a "final" message to the `transcript-update` that our
// session emits for it, against the same frame's delivery to a bare Beast client; both talk
// to the same server in the same run. Each audio frame from a client makes the server write
// one final, stamped on the shared steady clock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "runtime/events.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "shared/remote_service.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr int RUNS = 60;

// Steady-clock ticks of the latest final, stored by a serving thread and read by the measuring
// side. One slot is enough because the two clients run one after the other and each waits for its
// final before sending the next frame.
std::atomic<Clock::rep> last_write{0};

// Serves one connection with blocking calls until a read or write fails or the client sends a text
// message. Each binary message gets one final in reply.
void serve(tcp::socket socket) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    boost::system::error_code ec;
    ws.accept(ec);
    int n = 0;
    while (!ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec || ws.got_text()) break;
        ws.text(true);
        // Doubled braces are fmt's escape for literal ones. The counter makes every text
        // different.
        const std::string msg = fmt::format(R"({{"type":"final","text":"这是第{}句用于测量延迟的测试文本。"}})", ++n);
        // Stamped before the write, so the cost of sending is part of both clients' figures.
        last_write = Clock::now().time_since_epoch().count();
        ws.write(asio::buffer(msg), ec);
    }
    ws.close(websocket::close_code::normal, ec);
}

struct Server {
    // Members are initialised in this order, and the thread uses the two above it, so it has to
    // stay last. Port 0 lets the system pick a free port, which `port()` reads back.
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread{[this] {
        // One connection for the bare client and one for the session; after the second the thread
        // ends and can be joined.
        for (int i = 0; i < 2; ++i) {
            tcp::socket s(ioc);
            boost::system::error_code ec;
            acceptor.accept(s, ec);
            if (ec) return;
            std::thread(serve, std::move(s)).detach();
        }
    }};
    int port() const { return acceptor.local_endpoint().port(); }
};

double since_write_ms(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - Clock::time_point(Clock::duration(last_write.load()))).count();
}

// Takes a copy, so the caller's order is kept. For 60 values it returns index 30, the upper of the
// two middle ones; the input must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times each final `transcript-update` as it leaves the emitter.
struct FinalTimes : ql::runtime::EventSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Clock::time_point> at;
    void deliver(std::string_view event, const std::string& payload) override {
        if (event != "transcript-update" || payload.find("\"is_partial\":false") == std::string::npos) return;
        // Taken before the lock, so waiting for the mutex does not count as delivery time.
        const auto now = Clock::now();
        std::lock_guard lock(m);
        at.push_back(now);
        cv.notify_all();
    }
};

std::vector<double> bare_client(int port) {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    asio::connect(ws.next_layer(), tcp::resolver(ioc).resolve("127.0.0.1", std::to_string(port)));
    ws.handshake(fmt::format("127.0.0.1:{}", port), "/v1/audio/realtime-asr?model=m");
    // The server answers binary messages only; a text message would end the connection.
    ws.binary(true);
    std::vector<double> ms;
    const std::string frame(640, '\0');
    for (int i = 0; i < RUNS; ++i) {
        ws.write(asio::buffer(frame));
        // A read appends to its buffer, so each reply gets a new one.
        beast::flat_buffer buffer;
        ws.read(buffer);
        ms.push_back(since_write_ms(Clock::now()));
    }
    ws.close(websocket::close_code::normal);
    return ms;
}

std::vector<double> session_client(int port) {
    ql::runtime::EventBus bus;
    ql::dispatch::AppHandle app(bus);
    auto times = std::make_shared<FinalTimes>();
    bus.add_sink("main", times);
    ql::shared::set_remote_endpoint(fmt::format("http://127.0.0.1:{}", port));
    auto provider = std::make_shared<ql::transcription::RemoteAsrStreamingProvider>("", "m", std::nullopt);
    auto [tx, rx] = ql::runtime::make_channel<ql::audio::AudioChunk>();
    ql::transcription::StreamingSessionConfig config;
    config.translation = ql::transcription::FlowTranslation{};
    // The thread owns the receiver but uses the provider, app and config by reference, so it must
    // be joined before this function returns.
    std::thread session([&, rx = std::move(rx)]() mutable {
        ql::transcription::run_streaming(provider, app, std::move(rx), config);
    });
    std::vector<double> ms;
    for (int i = 0; i < RUNS; ++i) {
        (void)tx.send(ql::audio::AudioChunk{std::vector<float>(320, 0.1f), i * 0.02, 0, 16000});
        std::unique_lock lock(times->m);
        // `ms` holds one entry per finished round, so round 3 waits for a fourth arrival, and one
        // that came before the wait began still counts. After 5 s without it the loop ends and the
        // result is short.
        if (!times->cv.wait_for(lock, std::chrono::seconds(5), [&] { return times->at.size() > ms.size(); })) break;
        ms.push_back(since_write_ms(times->at.back()));
    }
    { auto closing = std::move(tx); }
    session.join();
    return ms;
}

}  // namespace

int main() {
    // The process id keeps runs that overlap from sharing a folder.
    const auto home = std::filesystem::temp_directory_path() / fmt::format("ql-bench-ws-{}", ::getpid());
    std::filesystem::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    Server server;
    const auto bare = bare_client(server.port());
    const auto ours = session_client(server.port());
    server.thread.join();
    std::filesystem::remove_all(home);
    // A short result means a final timed out; stopping here also keeps an empty list away from
    // `median`.
    if (ours.size() < static_cast<std::size_t>(RUNS)) {
        std::fprintf(stderr, "only %zu of %d finals reached the emitter\n", ours.size(), RUNS);
        return 1;
    }
    const double ref = median(bare);
    // The printed value is the difference of the medians: 1.5 ms for the session against 0.5 ms
    // bare gives 1.0 ms added.
    ql::bench::print_bench("remote_ws.final_added_ms", median(ours) - ref, "ms", ref, "<=300");
    return 0;
}
