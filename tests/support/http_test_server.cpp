/*
 * Serves canned answers over real HTTP or HTTPS and keeps a record of what was asked. The
 * constructor binds a port and starts a listening thread; each request is turned into a record,
 * matched by method and path, and answered from the table that reply() fills. Handlers run on the
 * server's threads while the test runs on its own, so one mutex guards the table, the records and
 * the stop flag.
 */
#include "support/http_test_server.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace ql::test {

namespace {
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Equal sizes make b[i] valid here. The unsigned casts are needed because std::tolower is
    // undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

struct HttpTestServer::Impl {
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    std::thread thread;
    int port = 0;
    mutable std::mutex m;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Reply> replies;
    std::vector<RecordedRequest> requests;

    // The reply is copied out under the lock, so a later reply() call cannot change an answer in
    // progress.
    void answer(RecordedRequest recorded, httplib::Response& res) {
        Reply r{.status = 404, .body = "not found", .content_type = "text/plain"};
        {
            std::unique_lock lock(m);
            if (auto it = replies.find({recorded.method, recorded.path}); it != replies.end()) r = it->second;
            // Recording comes after the lookup because the move empties `recorded`, and before the
            // delay so that a test can see a request whose client is still waiting.
            requests.push_back(std::move(recorded));
            // The wait releases the mutex, so other requests go on during a delay.
            if (r.delay.count() > 0) stopping_cv.wait_for(lock, r.delay, [&] { return stopping; });
        }
        res.status = r.status;
        for (const auto& [name, value] : r.headers) res.set_header(name, value);
        // A 204 with an empty body gets no content and no content type; a 200 with an empty body
        // still gets its type.
        if (!r.body.empty() || r.status != 204) res.set_content(r.body, r.content_type);
    }

    static RecordedRequest record(const httplib::Request& req) {
        RecordedRequest out{.method = req.method, .path = req.path};
        // The raw target keeps the query undecoded: "/v1/usage?day=3" gives "day=3".
        if (auto q = req.target.find('?'); q != std::string::npos) out.query = req.target.substr(q + 1);
        for (const auto& [n, v] : req.headers) {
            // Added by the server itself, not sent.
            if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
            out.headers.emplace_back(n, v);
        }
        return out;
    }
};

HttpTestServer::HttpTestServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    if (tls) {
        impl->server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
        impl->tls = true;
    } else {
        impl->server = std::make_unique<httplib::Server>();
    }
    // The handlers capture the Impl pointer, which stays valid until the destructor has joined the
    // listening thread.
    impl->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->answer(Impl::record(req), res);
    });
    impl->server->Post(".*", [impl](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        auto recorded = Impl::record(req);
        if (req.is_multipart_form_data()) {
            // The first callback opens a part and the second may run several times for it, so data
            // is appended to the newest part: "ab" then "cd" gives "abcd".
            reader(
                [&](const httplib::MultipartFormData& part) {
                    recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    recorded.parts.back().data.append(data, size);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t size) {
                recorded.body.append(data, size);
                return true;
            });
        }
        impl->answer(std::move(recorded), res);
    });
    // Binding before the thread starts makes the port known, and a failure throwable, in the
    // constructor.
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // stop() before the accept loop runs would be lost and leave the loop running forever.
    while (!impl->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
    {
        // Setting the flag under the mutex keeps a delayed handler from missing it between its
        // check and its sleep. Waking those handlers first matters, since the join below waits for
        // them to finish.
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpTestServer::url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
int HttpTestServer::port() const { return impl_->port; }

void HttpTestServer::reply(std::string method, std::string path, Reply reply) {
    std::lock_guard lock(impl_->m);
    // Replaces any earlier reply for the pair and serves every later match. The path is compared
    // without its query.
    impl_->replies[{std::move(method), std::move(path)}] = std::move(reply);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

}  // namespace ql::test
