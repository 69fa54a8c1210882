#pragma once
// An update setting for the updater tests: an https feed on loopback (certificate from a test
// CA), minisign keys and signatures made with the minisign command, packages made with tar,
// and an installed tree (marker, bin/quorumlane reading "old").

#include <filesystem>
#include <string>

#include "platform/updater/updater.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"
#include "support/test_certificates.h"
#include "support/test_io.h"

namespace ql::test {

// A minisign key pair in a folder of its own.
class MinisignKey {
public:
    MinisignKey();
    // Base64 of the public-key file, as the configuration holds it.
    std::string public_key_base64() const;
    // Base64 of the signature file of `file` ("ED"; `legacy`: "Ed").
    std::string sign_base64(const std::filesystem::path& file, bool legacy = false) const;

private:
    TempDir dir_{"ql-minisign"};
};

std::string base64_of(const std::string& bytes);

class UpdateFixture {
public:
    UpdateFixture();

    // A tar.gz of a tree holding bin/quorumlane with `exe_text` and lib/libql.so; with
    // `entry_name` set, one more file "x" stored under exactly that name.
    std::filesystem::path make_package(const std::string& name, const std::string& exe_text,
                                       const std::string& entry_name = "", bool with_exe = true);
    // The feed JSON for `version` with a package at `url` signed by `signature`.
    static std::string feed_json(const std::string& version, const std::string& url, const std::string& signature);
    // Serves `package` at /pkg.tar.gz and a feed naming it at /latest.json.
    void publish(const std::string& version, const std::filesystem::path& package, const std::string& signature);

    platform::updater::UpdaterConfig config() const;
    std::string feed_url() const { return server.url() + "/latest.json"; }
    std::filesystem::path root() const { return installs / "app"; }

    LoopbackCertificates certs;
    HttpTestServer server;
    MinisignKey key;
    TempDir work{"ql-update-work"};
    TempDir installs{"ql-update-installs"};
};

}  // namespace ql::test
