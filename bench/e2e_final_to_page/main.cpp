// e2e.final_to_page_ms: from the loopback recognition service writing a "final" message to
// the line appearing in the Transcribe page's DOM of the running program (streaming mode,
// speech played into a private PulseAudio microphone). The reference is the same frame
// reaching a bare Beast client of the same service. Both ends are stamped on the wall clock
// the program and this process share; the page stamps its DOM from a MutationObserver.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>  // before Boost.Asio: its coroutine header needs std::exchange
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "bench_line.h"
#include "streaming_session.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

const char* const PHRASES[] = {
    "The meeting starts now.", "Please share the numbers.", "Sales grew in the north.",
    "Costs stayed flat this month.", "We hire two engineers.", "The launch moves to May.",
    "Any other questions?", "Thank you all for coming.",
};

double ms_of(WallClock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A bare client of the service's observer route: the arrival time of every final frame.
class BareClient {
public:
    explicit BareClient(int port) {
        boost::system::error_code ec;
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) ws_.handshake("127.0.0.1", "/observe", ec);
        thread_ = std::thread([this, ec]() mutable {
            while (!ec) {
                beast::flat_buffer frame;
                ws_.read(frame, ec);
                if (ec) break;
                std::lock_guard lock(mutex_);
                arrivals_.push_back(WallClock::now());
            }
        });
    }
    ~BareClient() {
        ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::vector<WallClock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
    std::mutex mutex_;
    std::vector<WallClock::time_point> arrivals_;
    std::thread thread_;
};

int run() {
    const auto session = ql::bench::start_streaming_session(PHRASES);
    if (!session) return 1;
    auto& pulse = *session->pulse;
    auto& app = *session->app;
    auto& server = *session->server;
    const auto& speech = session->speech;
    // Stamps the moment the k-th final line is drawn.
    app.eval(R"(
        window.__finalSeen = [];
        const count = () => [...document.querySelectorAll('[data-testid=line] span:not(.italic)')]
            .filter(e => e.textContent.includes('voiced')).length;
        new MutationObserver(() => {
            const now = Date.now();
            for (let n = count(); window.__finalSeen.length < n;) window.__finalSeen.push(now);
        }).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
        return null;)");
    BareClient bare(server.port());
    app.invoke("start_recording", {{"meetingName", "Rec_bench"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr}});
    if (!app.wait_until("document.querySelector('[data-testid=main-button]')?.textContent.includes('Stop Recording')",
                        60s)) {
        std::fprintf(stderr, "the recording did not start\n");
        return 1;
    }
    for (const auto& wav : speech) {
        pulse.play(wav, "micfeed").wait();
        std::this_thread::sleep_for(1200ms);
    }
    const std::size_t expected = std::size(PHRASES);
    app.wait_until("window.__finalSeen.length >= " + std::to_string(expected), 30s);
    const auto seen = app.eval("return window.__finalSeen;");
    app.invoke("stop_recording", {{"args", {{"save_path", ""}}}});

    std::vector<WallClock::time_point> written;
    for (const auto& a : server.answers())
        if (a.kind == "final") written.push_back(a.written_at);
    const auto arrivals = bare.arrivals();
    std::vector<double> page, ref;
    for (std::size_t k = 0; k < written.size() && k < seen.size() && k < arrivals.size(); ++k) {
        page.push_back(seen[k].get<double>() - ms_of(written[k]));
        ref.push_back(ms_of(arrivals[k]) - ms_of(written[k]));
    }
    if (page.size() < expected / 2) {
        std::fprintf(stderr, "only %zu of %zu finals reached the page\n", page.size(), expected);
        return 1;
    }
    const double value = median(page), reference = median(ref);
    ql::bench::print_bench("e2e.final_to_page_ms", value, "ms", reference,
                           "<=ref+300 n=" + std::to_string(page.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program needs a display and a session bus of its own: run again under the GUI runner.
    if (!std::getenv("QL_E2E_BENCH_INNER")) {
        setenv("QL_E2E_BENCH_INNER", "1", 1);
        execl(QL_GUI_RUN, QL_GUI_RUN, argv[0], static_cast<char*>(nullptr));
        std::perror("exec gui_run.sh");
        return 1;
    }
    (void)argc;
    setenv("QL_BUILD_DIR", QL_BENCH_BUILD_DIR, 0);
    return run();
}
