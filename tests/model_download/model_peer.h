#pragma once
// A download server on 127.0.0.1 (plain http, or https with a test CA made by openssl at
// test time). Each path gets one behaviour; every request's Range header is recorded.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ql::test {

// A CA and a server certificate for 127.0.0.1, in a temporary folder.
struct TestCa {
    TestCa();
    ~TestCa();
    std::filesystem::path dir, ca_cert, server_cert, server_key;
};

class ModelPeer {
public:
    explicit ModelPeer(const TestCa* tls = nullptr);
    ~ModelPeer();
    ModelPeer(const ModelPeer&) = delete;
    ModelPeer& operator=(const ModelPeer&) = delete;

    std::string url() const;  // "http(s)://127.0.0.1:<port>"

    // The bytes, with 206 for a Range request and 200 otherwise.
    void file(const std::string& path, std::string bytes);
    // 200 without a length (chunked), whatever the Range.
    void unsized(const std::string& path, std::string bytes);
    // 416 with "bytes */<total>" to a Range request; `whole` with 200 otherwise.
    void unsatisfiable(const std::string& path, std::uint64_t total, std::string whole);
    void status(const std::string& path, int code);
    void redirect(const std::string& path, std::string location);
    // Announces `bytes.size()` + 1000 bytes, sends `bytes` and closes the connection.
    void cut(const std::string& path, std::string bytes);
    // Sends `bytes` and then nothing until the peer ends.
    void stall(const std::string& path, std::string bytes);
    // Sends `bytes` in 64 KiB pieces, `pause_ms` apart.
    void slow(const std::string& path, std::string bytes, int pause_ms);

    std::vector<std::optional<std::string>> ranges(const std::string& path) const;
    int request_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ql::test
