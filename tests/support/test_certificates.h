#pragma once
// A throw-away CA and a server certificate for 127.0.0.1 signed by it, made with the openssl
// command at test time in a temporary folder: serve with cert_file/key_file (HttpTestServer's
// TlsFiles), trust with ca_file.

#include <filesystem>

#include "support/temp_home.h"

namespace ql::test {

class LoopbackCertificates {
public:
    LoopbackCertificates();

    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
    std::filesystem::path key_file() const { return dir_ / "server.key"; }

private:
    TempDir dir_{"ql-certs"};
};

}  // namespace ql::test
