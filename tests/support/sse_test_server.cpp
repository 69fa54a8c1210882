/*
 * Answers each GET and POST from the script stored for its path and records the request. The HTTP
 * library's threads stream the chunks, while the test's thread sets scripts and reads the records,
 * so both sides meet in Impl under one mutex. A body that ends early is counted as abandoned,
 * which wakes wait_abandoned().
 */
#include "support/sse_test_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace ql::test {

// `m` guards `stopping`, `abandoned`, `scripts` and `requests`; `cv` signals a change of the first
// two.
struct SseTestServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    int abandoned = 0;
    std::map<std::string, StreamScript> scripts;
    std::vector<RecordedRequest> requests;

    // Waits up to `d`, in slices, while the client is still there. False when it went.
    bool wait(std::chrono::milliseconds d, httplib::DataSink& sink) {
        const auto until = std::chrono::steady_clock::now() + d;
        std::unique_lock lock(m);
        while (!stopping && std::chrono::steady_clock::now() < until) {
            // Slices of 20 ms let a long pause notice a vanished client early. They also round the
            // wait up: a pause of 50 ms ends after the third slice, at about 60 ms. The mutex is
            // released while the socket is asked, so other requests can go on.
            cv.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            const bool writable = sink.is_writable();
            lock.lock();
            if (!writable) return false;
        }
        return !stopping;
    }

    void answer(const httplib::Request& req, httplib::Response& res, std::string body) {
        RecordedRequest recorded{.method = req.method, .path = req.path};
        // cpp-httplib adds these four entries to the header map itself; the client did not send
        // them.
        for (const auto& [n, v] : req.headers)
            if (n != "REMOTE_ADDR" && n != "REMOTE_PORT" && n != "LOCAL_ADDR" && n != "LOCAL_PORT")
                recorded.headers.emplace_back(n, v);
        recorded.body = std::move(body);
        StreamScript s{.status = 404, .content_type = "text/plain", .chunks = {"not found"}};
        {
            std::lock_guard lock(m);
            // The script is copied, so script() may replace the entry while this answer is still
            // streaming.
            if (auto it = scripts.find(req.path); it != scripts.end()) s = it->second;
            requests.push_back(std::move(recorded));
        }
        res.status = s.status;
        for (const auto& [n, v] : s.headers) res.set_header(n, v);
        // The provider runs after this function has returned, so it shares ownership of the
        // script.
        auto script = std::make_shared<StreamScript>(std::move(s));
        res.set_chunked_content_provider(script->content_type, [this, script](std::size_t, httplib::DataSink& sink) {
            for (const auto& chunk : script->chunks) {
                if (script->pause.count() > 0 && !wait(script->pause, sink)) return note_abandoned();
                if (!sink.write(chunk.data(), chunk.size())) return note_abandoned();
            }
            // Without a chunk there is nothing to repeat, and back() on an empty vector would be
            // undefined. With a zero pause wait() returns at once, but still reports a server that
            // is stopping.
            while (script->endless && !script->chunks.empty()) {
                if (!wait(script->pause, sink)) return note_abandoned();
                const auto& again = script->chunks.back();
                if (!sink.write(again.data(), again.size())) return note_abandoned();
            }
            if (script->hold_after.count() > 0 && !wait(script->hold_after, sink)) return note_abandoned();
            sink.done();
            return true;
        });
    }

    // Returns false so that the provider can pass it on, which makes cpp-httplib break the body
    // off. A wait cut short by the server's own end is counted here too.
    bool note_abandoned() {
        {
            std::lock_guard lock(m);
            ++abandoned;
        }
        cv.notify_all();
        return false;
    }
};

SseTestServer::SseTestServer() : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->answer(req, res, {}); });
    impl->server.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->answer(req, res, req.body);
    });
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("stream test server: cannot bind 127.0.0.1");
    // The port is already bound, so url() is valid from here on. The loop below holds the
    // constructor until the server runs, so that the destructor's stop() finds a running one.
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SseTestServer::~SseTestServer() {
    {
        // Set before the join: an endless or held answer leaves its loop only through this flag or
        // a vanished client, and the listening thread waits for its workers.
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string SseTestServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void SseTestServer::script(std::string path, StreamScript script) {
    std::lock_guard lock(impl_->m);
    impl_->scripts[std::move(path)] = std::move(script);
}

std::vector<RecordedRequest> SseTestServer::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

bool SseTestServer::wait_abandoned(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->m);
    return impl_->cv.wait_for(lock, limit, [&] { return impl_->abandoned >= count; });
}

int SseTestServer::abandoned() const {
    std::lock_guard lock(impl_->m);
    return impl_->abandoned;
}

std::string chat_delta_event(const std::string& content) {
    // For "Hi" this gives data: {"choices":[{"delta":{"content":"Hi"}}]} and a blank line. dump()
    // escapes line breaks, so the event stays on one data line.
    return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() + "\n\n";
}

}  // namespace ql::test
