/*
 * Builds the inputs of the updater tests by running the minisign and tar programs and turning
 * their output into the form the updater reads. A test packs a tree with make_package, signs that
 * archive with the fixture's key, and hands both to publish, which puts the archive and a feed
 * naming it on the loopback server. The settings from config then point an updater at that feed,
 * that key and the installed tree under root. The signature covers the exact bytes of the archive,
 * so a package has to be finished before it is signed.
 */
#include "update_fixture.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/updater/package_install.h"
#include "support/child_process.h"

namespace ql::test {

namespace fs = std::filesystem;

std::string base64_of(const std::string& bytes) {
    // The length macro counts a terminating NUL as well: 3 bytes give a buffer of 5, which holds 4
    // characters of text and the NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

MinisignKey::MinisignKey() {
    // -W makes a secret key without a password, so neither this command nor a later signing stops
    // to ask for one.
    const auto r = run_child({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

std::string MinisignKey::public_key_base64() const { return base64_of(read_file(dir_ / "key.pub")); }

std::string MinisignKey::sign_base64(const fs::path& file, bool legacy) const {
    const fs::path sig = file.string() + ".minisig";
    // The signature file lies beside the signed file, so signing the same file again replaces it;
    // its text is read back before that can happen.
    std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x",
                                  sig.string(), "-t", "quorumlane update"};
    if (legacy) argv.push_back("-l");
    const auto r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return base64_of(read_file(sig));
}

// The server takes the certificate paths, so certs has to be declared before server in the class.
// The marker is written here because an install is refused for a tree without it.
UpdateFixture::UpdateFixture()
    : server(TlsFiles{certs.cert_file().string(), certs.key_file().string()}) {
    write_file(root() / platform::updater::INSTALL_MARKER, "quorumlane\n");
    write_file(root() / "bin" / "quorumlane", "old");
    write_file(root() / "lib" / "quorumlane" / "libql.so", "old lib");
}

fs::path UpdateFixture::make_package(const std::string& name, const std::string& exe_text, const std::string& entry_name,
                                     bool with_exe) {
    const fs::path tree = work / (name + ".tree");
    fs::create_directories(tree / "bin");
    // Without the program, bin/ still exists as an empty folder, since tar is told to pack it by
    // name.
    if (with_exe) {
        write_file(tree / "bin" / "quorumlane", exe_text);
        fs::permissions(tree / "bin" / "quorumlane", fs::perms::owner_exec, fs::perm_options::add);
    }
    write_file(tree / "lib" / "quorumlane" / "libql.so", "new lib");
    const fs::path package = work / (name + ".tar.gz");
    std::vector<std::string> argv{"/usr/bin/tar", "-C", tree.string(), "-czPf", package.string(), "bin", "lib"};
    if (!entry_name.empty()) {
        // Stored under the given name as it stands (-P keeps "../" and "/").
        write_file(tree / "x", "outside");
        // The pattern matches only the entry x, so bin and lib keep their names. Commas separate
        // the parts because the new name may hold slashes: "../x" gives s,^x$,../x,.
        argv.push_back("--transform=s,^x$," + entry_name + ",");
        argv.push_back("x");
    }
    const auto r = run_child(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return package;
}

std::string UpdateFixture::feed_json(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{{"version", version},
                          {"notes", "Faster start"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

void UpdateFixture::publish(const std::string& version, const fs::path& package, const std::string& signature) {
    // The package is read now, so a later change to the file does not change what is served.
    server.reply("GET", "/pkg.tar.gz", {.status = 200, .body = read_file(package), .content_type = "application/gzip"});
    server.reply("GET", "/latest.json", {.status = 200, .body = feed_json(version, server.url() + "/pkg.tar.gz", signature)});
}

platform::updater::UpdaterConfig UpdateFixture::config() const {
    return {.endpoint = feed_url(),
            .pubkey = key.public_key_base64(),
            .current_version = "0.2.1",
            .install_root = root(),
            .ca_file = certs.ca_file().string()};
}

}  // namespace ql::test
