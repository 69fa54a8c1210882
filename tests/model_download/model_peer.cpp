/*
 * Serves fixed bytes from a loopback HTTP or HTTPS server, where each registered path has one
 * behaviour, from a plain file to a connection that hangs. The server is already listening when
 * the constructor returns; a test then registers paths and passes the URL to the code it tests.
 * Handlers run on the server's threads and log the request before they answer, so the test can
 * later ask what was requested. One mutex guards that log and the flag that ends waiting
 * responses. The bytes are shared with the handlers and outlive the registering call.
 */
#include "model_peer.h"

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/child_process.h"

namespace ql::test {

namespace fs = std::filesystem;

TestCa::TestCa() {
    // The clock reading in the name keeps the folders of separate instances apart.
    dir = fs::temp_directory_path() /
          ("ql-ca-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    ca_cert = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    const std::string d = dir.string();
    const std::string script =
        "set -e; cd '" + d + "';"
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ql-test-ca "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null;"
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null;"
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf;"
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null";
    auto r = run_child({"/bin/sh", "-c", script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TestCa::~TestCa() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    fs::remove_all(dir, ec);
}

struct ModelPeer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool tls = false;
    // Guards ending, ranges and requests, which the server's threads and the test both use.
    mutable std::mutex m;
    std::condition_variable cv;
    bool ending = false;
    // One entry per request for a path, in order; a request without a Range header is stored as an
    // empty optional.
    std::map<std::string, std::vector<std::optional<std::string>>> ranges;
    int requests = 0;

    // Called from the registered handlers, so a request for a path that was not registered is not
    // counted.
    void record(const httplib::Request& req) {
        std::lock_guard lock(m);
        ++requests;
        std::optional<std::string> range;
        if (req.has_header("Range")) range = req.get_header_value("Range");
        ranges[req.path].push_back(range);
    }
};

// The certificate paths are used here and the pointer is not kept.
ModelPeer::ModelPeer(const TestCa* tls) : impl_(std::make_unique<Impl>()) {
    if (tls) {
        impl_->server = std::make_unique<httplib::SSLServer>(tls->server_cert.c_str(), tls->server_key.c_str());
        impl_->tls = true;
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    // The system picks a free port. Binding before the thread starts means the port is known for
    // url() at once.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    // The raw pointer stays valid because the destructor joins this thread before impl_ is
    // destroyed. The loop below waits until the server runs, so that requests and stop() find it
    // ready.
    impl_->thread = std::thread([s = impl_->server.get()] { s->listen_after_bind(); });
    while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: waiting responses are released first, then the server is stopped, then its
// thread is joined. A response still waiting in stall() would keep the join from finishing.
ModelPeer::~ModelPeer() {
    {
        // Setting the flag under the mutex ensures that a response about to wait does not miss the
        // wake-up.
        std::lock_guard lock(impl_->m);
        impl_->ending = true;
    }
    impl_->cv.notify_all();
    impl_->server->stop();
    impl_->thread.join();
}

std::string ModelPeer::url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void ModelPeer::file(const std::string& path, std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    impl_->server->Get(path, [this, data](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        // The server itself cuts the range out of the whole and adds Content-Range.
        res.status = req.has_header("Range") ? 206 : 200;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // Sends at most 1 MiB per call and is called again with a
                                     // higher offset: 2.5 MiB goes out as 1, 1 and 0.5.
                                     sink.write(data->data() + offset, std::min<std::size_t>(length, 1 << 20));
                                     return true;
                                 });
    });
}

// Sends the body in chunks without a Content-Length, so the client cannot know the total
// beforehand. A Range header is recorded but the whole is sent with 200.
void ModelPeer::unsized(const std::string& path, std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    impl_->server->Get(path, [this, data](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream",
                                         [data](std::size_t offset, httplib::DataSink& sink) {
                                             // Without a length, done() is what marks the end of
                                             // the body. 100000 bytes go out as 65536 and 34464,
                                             // and the third call ends it.
                                             if (offset >= data->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const auto n = std::min<std::size_t>(data->size() - offset, 1 << 16);
                                             sink.write(data->data() + offset, n);
                                             return true;
                                         });
    });
}

void ModelPeer::unsatisfiable(const std::string& path, std::uint64_t total, std::string whole) {
    auto data = std::make_shared<std::string>(std::move(whole));
    impl_->server->Get(path, [this, total, data](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        if (!req.has_header("Range")) {
            res.status = 200;
            res.set_content(*data, "application/octet-stream");
            return;
        }
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
    });
}

// The short text body is sent with whatever code is given, so a client that ignored the status
// would save "nope" as its file.
void ModelPeer::status(const std::string& path, int code) {
    impl_->server->Get(path, [this, code](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = code;
        res.set_content("nope", "text/plain");
    });
}

// The location is sent as given and may lead to another peer. The target needs its own
// registration and is logged under its own path.
void ModelPeer::redirect(const std::string& path, std::string location) {
    impl_->server->Get(path, [this, location](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.set_redirect(location, 302);
    });
}

// Promises 1000 bytes more than there are, then breaks off: 500 bytes are announced as 1500, and
// the client sees the connection end early.
void ModelPeer::cut(const std::string& path, std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    impl_->server->Get(path, [this, data](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = 200;
        res.set_content_provider(data->size() + 1000, "application/octet-stream",
                                 [data](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Returning false gives up the response once the real bytes
                                     // are out.
                                     if (offset >= data->size()) return false;
                                     sink.write(data->data() + offset, data->size() - offset);
                                     return true;
                                 });
    });
}

// Announces too much, as cut() does, but keeps the connection open and silent after the real
// bytes, so the client is left waiting.
void ModelPeer::stall(const std::string& path, std::string bytes) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    impl_->server->Get(path, [this, data](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = 200;
        res.set_content_provider(data->size() + 1000, "application/octet-stream",
                                 [this, data](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < data->size()) {
                                         sink.write(data->data() + offset, data->size() - offset);
                                         return true;
                                     }
                                     std::unique_lock lock(impl_->m);
                                     // Waits until the peer is destroyed. The condition is tested
                                     // before sleeping, so a flag set earlier ends the wait at
                                     // once.
                                     impl_->cv.wait(lock, [&] { return impl_->ending; });
                                     return false;
                                 });
    });
}

// Pauses before each piece of at most 64 KiB. With 200000 bytes and a pause of 50 ms there are
// four pieces, so the body takes at least 200 ms.
void ModelPeer::slow(const std::string& path, std::string bytes, int pause_ms) {
    auto data = std::make_shared<std::string>(std::move(bytes));
    impl_->server->Get(path, [this, data, pause_ms](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = 200;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [this, data, pause_ms](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     {
                                         std::unique_lock lock(impl_->m);
                                         // Waits on the condition variable instead of sleeping, so
                                         // that the destructor can cut the pause short. True means
                                         // the peer is ending, false that the pause ran out. The
                                         // lock is released before the write, which may block.
                                         if (impl_->cv.wait_for(lock, std::chrono::milliseconds(pause_ms),
                                                                [&] { return impl_->ending; }))
                                             return false;
                                     }
                                     sink.write(data->data() + offset,
                                                std::min<std::size_t>(data->size() - offset, 1 << 16));
                                     return true;
                                 });
    });
}

// Returns a copy taken under the lock, so it stays unchanged while further requests come in. A
// path not asked for gives an empty list.
std::vector<std::optional<std::string>> ModelPeer::ranges(const std::string& path) const {
    std::lock_guard lock(impl_->m);
    auto it = impl_->ranges.find(path);
    return it == impl_->ranges.end() ? std::vector<std::optional<std::string>>{} : it->second;
}

int ModelPeer::request_count() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

}  // namespace ql::test
