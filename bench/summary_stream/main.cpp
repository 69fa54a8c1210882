// 100,000 OpenAI-style pieces from a loopback service to `summary-stream` emits, per piece,
// against a bare libcurl read of the same body.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <httplib.h>

#include "dispatch/app_handle.h"
#include "bench_line.h"
#include "runtime/events.h"
#include "summary/remote_summary.h"

namespace {

constexpr int PIECES = 100'000;

// Counts each event whatever its name or content. The counter is atomic, so deliver may be called
// from a thread other than the one that reads it.
struct CountingSink : ql::runtime::EventSink {
    std::atomic<long> events{0};
    void deliver(std::string_view, const std::string&) override { ++events; }
};

// libcurl takes a return value other than the size it passed as a write error and aborts the
// transfer, so the full size is returned.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string body;
    for (int i = 0; i < PIECES; ++i)
        body += "data: {\"choices\":[{\"delta\":{\"content\":\"piece " + std::to_string(i % 100) + " \"}}]}\n\n";
    body += "data: [DONE]\n\n";

    httplib::Server server;
    // The handler reads body by reference, so body must outlive the server; main stops and joins
    // it before returning.
    server.Post("/chat/completions", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [&body](std::size_t, httplib::DataSink& sink) {
            constexpr std::size_t STEP = 16 * 1024;
            // The body is sent in 16 KiB steps, the last one shorter: 5,490,014 bytes make 335
            // full writes and one of 1,374. A failed write ends the response.
            for (std::size_t at = 0; at < body.size(); at += STEP)
                if (!sink.write(body.data() + at, std::min(STEP, body.size() - at))) return false;
            sink.done();
            return true;
        });
    });
    // Binding before the thread starts makes the port known here, while listen_after_bind blocks
    // in its own thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const double bare = seconds_of([&] {
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, (base + "/chat/completions").c_str());
        // Setting a body turns the request into a POST, the only method the server answers on this
        // path.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_perform(h);
        curl_easy_cleanup(h);
    });

    ql::runtime::EventBus bus;
    auto sink = std::make_shared<CountingSink>();
    // The sink is added before the task starts, so no event goes uncounted.
    bus.add_sink("main", sink);
    ql::dispatch::AppHandle app(bus);
    const ql::summary::SummaryApiConfig config{"openai", base, "", "m"};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const double ours = seconds_of([&] {
        ql::summary::run_summary_task(app, "bench", config, "prompt", std::nullopt, std::nullopt, flag);
    });

    // Stopping makes listen_after_bind return, which lets join finish. Both come before the check
    // because destroying a joinable thread would end the program.
    server.stop();
    listener.join();
    // One event beyond the pieces is expected, 100,001 in all. With another count the time would
    // not describe the whole stream, so nothing is printed.
    if (sink->events != PIECES + 1) {
        std::fprintf(stderr, "expected %d events, got %ld\n", PIECES + 1, sink->events.load());
        return 1;
    }
    // Seconds become microseconds per piece: 0.5 s over 100,000 pieces is 5 us.
    ql::bench::print_bench("summary.stream_per_piece", ours / PIECES * 1e6, "us", bare / PIECES * 1e6,
                           "<=20us");
    return 0;
}
