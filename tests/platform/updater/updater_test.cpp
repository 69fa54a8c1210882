/*
 * Exercises the updater directly, without a router or page: which feeds it accepts, which packages
 * it installs, and which trees it agrees to replace. The check tests change the feed served by a
 * local https server and look at the release or error that comes back. The install tests then
 * follow the package through download, signature, unpacking and the swap of the tree, or make one
 * of these steps refuse. After a refusal they also look at the disk, because an error is not
 * enough if files were already touched. The last test calls the check of the install folder alone,
 * on trees it builds itself.
 */
#include <gtest/gtest.h>

#include "platform/updater/package_install.h"
#include "platform/updater/updater.h"
#include "update_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using platform::updater::DownloadEvent;
using platform::updater::FeedRelease;
using platform::updater::Updater;

// Keeps the download events in the order they come. The sink holds a pointer to this object, so
// the object must stay in place and outlive the install that uses it.
struct Recorded {
    std::vector<DownloadEvent> events;
    platform::updater::DownloadEvents sink() {
        return [this](const DownloadEvent& e) { events.push_back(e); };
    }
};

TEST(UpdaterCheck, OffersOnlyANewerVersion) {
    UpdateFixture f;
    struct Case { const char* feed_version; bool offered; };
    // The fixture's current version is 0.2.1, so an equal or older one is not offered. 0.2.10 is
    // newer because its last part is 10 against 1, and 1.0 is newer though it has only two parts.
    const Case cases[] = {{"0.2.1", false}, {"0.2.0", false}, {"0.2.10", true}, {"1.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed_version);
        f.server.reply("GET", "/latest.json",
                       {.body = UpdateFixture::feed_json(c.feed_version, f.server.url() + "/pkg.tar.gz", "c2ln")});
        // The result has two layers: an outer error when the feed could not be used, and an inner
        // empty value when it was read but offers nothing newer. Having no update is therefore a
        // success.
        auto found = Updater(f.config()).check();
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(found->has_value(), c.offered);
        if (c.offered) {
            EXPECT_EQ((*found)->version, c.feed_version);
            EXPECT_EQ((*found)->notes, "Faster start");
            EXPECT_EQ((*found)->pub_date, "2026-12-01T00:00:00Z");
        }
    }
}

TEST(UpdaterCheck, RefusalsAndFailures) {
    UpdateFixture f;
    HttpTestServer plain;  // anything reaching it would be a request that should not exist
    // This feed would offer version 9.0.0 if it were read, so a request that slipped through would
    // end in an offer and not in some other error.
    plain.reply("GET", "/latest.json", {.body = UpdateFixture::feed_json("9.0.0", plain.url() + "/p", "c2ln")});
    f.server.reply("GET", "/to-plain", {.status = 302, .headers = {{"Location", plain.url() + "/latest.json"}}});
    // The address is relative and so stays on the same https server; this redirect has to be
    // followed.
    f.server.reply("GET", "/to-https", {.status = 301, .headers = {{"Location", "/latest.json"}}});
    f.server.reply("GET", "/latest.json", {.body = UpdateFixture::feed_json("0.3.0", f.server.url() + "/p", "c2ln")});
    // 1 << 20 is 1048576, the limit named in the error, and the body is one byte longer. It is
    // also not valid JSON, so the expected message shows that the size is what stops it.
    f.server.reply("GET", "/huge.json", {.body = std::string((1 << 20) + 1, ' ')});
    f.server.reply("GET", "/gone.json", {.status = 404, .body = "no"});
    // The version is newer and the feed is well formed, so the missing platform entry is the only
    // reason to refuse it.
    f.server.reply("GET", "/bad.json", {.body = R"({"version":"0.3.0","platforms":{}})"});

    // An empty error means the check has to succeed and offer 0.3.0; otherwise it is the start of
    // the expected message.
    struct Case { const char* name; std::string endpoint; std::string pubkey; std::string error; };
    const std::string key = f.key.public_key_base64();
    const Case cases[] = {
        {"no feed in the build", "", key, "the updater is not configured"},
        {"no key in the build", f.feed_url(), "", "the updater is not configured"},
        {"plain http feed", plain.url() + "/latest.json", key, "update feed: refusing a non-https address"},
        {"redirect to plain http", f.server.url() + "/to-plain", key, "update feed: refusing a non-https address"},
        {"redirect over https", f.server.url() + "/to-https", key, ""},
        {"feed above 1 MiB", f.server.url() + "/huge.json", key, "update feed: larger than 1048576 bytes"},
        {"error status", f.server.url() + "/gone.json", key, "update feed: HTTP 404 Not Found"},
        {"no package for this platform", f.server.url() + "/bad.json", key, "update feed: no package for linux-x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = f.config();
        config.endpoint = c.endpoint;
        config.pubkey = c.pubkey;
        auto found = Updater(config).check();
        if (c.error.empty()) {
            ASSERT_TRUE(found) << found.error().message;
            ASSERT_TRUE(found->has_value());
            EXPECT_EQ((*found)->version, "0.3.0");
        } else {
            ASSERT_FALSE(found);
            // rfind with position 0 matches only at the start, so the message may go on after the
            // expected text but not begin with anything else.
            EXPECT_EQ(found.error().message.rfind(c.error, 0), 0u) << found.error().message;
        }
    }
    // Covers both the direct plain address and the redirect to it: the refusal has to come before
    // a request is sent, not after the answer.
    EXPECT_TRUE(plain.requests().empty());
}

// Takes one package through the whole cycle for each of the two minisign signature forms: check,
// install, events, and removal of the old tree.
TEST(UpdaterInstall, ValidPackagesReplaceTheTree) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed (whole file)" : "ED (prehashed)");
        // Each round needs a fixture of its own, since the install changes the tree and leaves the
        // old one beside it.
        UpdateFixture f;
        const auto package = f.make_package("good", "new");
        f.publish("0.2.10", package, f.key.sign_base64(package, legacy));
        const Updater updater(f.config());
        auto found = updater.check();
        ASSERT_TRUE(found && found->has_value());
        Recorded r;
        // The first star opens the result of the check and the second the release inside it; both
        // were asserted above.
        auto installed = updater.download_and_install(**found, r.sink());
        ASSERT_TRUE(installed) << installed.error().message;

        EXPECT_EQ(*installed, f.root() / "bin" / "quorumlane");
        EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "new");
        EXPECT_EQ(read_file(f.root() / "lib" / "quorumlane" / "libql.so"), "new lib");
        // The package stores the program with the owner's execute bit, which has to survive
        // unpacking or the restart could not start it.
        EXPECT_NE(fs::status(*installed).permissions() & fs::perms::owner_exec, fs::perms::none);
        // The package holds only bin and lib, so the marker in the new tree has to come from the
        // updater and not from the archive.
        EXPECT_TRUE(fs::exists(f.root() / platform::updater::INSTALL_MARKER)) << "the next update needs it too";

        // Started with the size, chunks adding up to the file, Finished last.
        const auto size = fs::file_size(package);
        // Three is the least for a package that is not empty: Started, one Progress and Finished.
        // It also keeps front, back and the loop between them within the list.
        ASSERT_GE(r.events.size(), 3u);
        EXPECT_EQ(r.events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(r.events.front().content_length, size);
        EXPECT_EQ(r.events.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t sum = 0;
        for (std::size_t i = 1; i + 1 < r.events.size(); ++i) {
            EXPECT_EQ(r.events[i].kind, DownloadEvent::Kind::Progress);
            sum += r.events[i].chunk_length;
        }
        EXPECT_EQ(sum, size);

        // The replaced tree waits beside the new one until the next start.
        const fs::path old = f.installs / "app.update-old";
        // The old tree is moved aside whole, so its program still reads "old" after the new one is
        // in place. Removing it must leave the new tree alone, which the last check confirms.
        EXPECT_EQ(read_file(old / "bin" / "quorumlane"), "old");
        platform::updater::remove_previous_install(f.root());
        EXPECT_FALSE(fs::exists(old));
        EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "new");
    }
}

// Tries packages, addresses and trees that must be refused, and checks after each that the
// installed files are the old ones and nothing was left outside.
TEST(UpdaterInstall, RefusedPackagesLeaveTheTreeUnchanged) {
    UpdateFixture f;
    MinisignKey foreign;
    const auto good = f.make_package("good", "new");
    const auto escaping = f.make_package("escaping", "new", "../x");
    // The absolute path points into the test's own work folder, so a file unpacked there by
    // mistake would be found below and cleaned up with the folder.
    const auto absolute = f.make_package("absolute", "new", (f.work / "abs-x").string());
    const auto no_exe = f.make_package("no-exe", "", "", false);
    std::string flipped = read_file(good);
    // Changes a single bit in the middle and keeps the length, so only the signature over the
    // content can tell this package from the good one.
    flipped[flipped.size() / 2] ^= 0x01;
    const auto flipped_path = f.work / "flipped.tar.gz";
    write_file(flipped_path, flipped);
    HttpTestServer plain;
    // The plain server hands out the good package, and its signature is valid too, so the address
    // alone is the reason for the refusal.
    plain.reply("GET", "/pkg.tar.gz", {.body = read_file(good)});

    struct Case {
        const char* name;
        fs::path served;       // the bytes the server hands out
        std::string signature;
        std::string url;       // empty: the https server's
        std::string error;
        bool marked = true;
        std::string stranger{};  // another program's file in the tree, relative to its root
    };
    const Case cases[] = {
        {"a flipped byte", flipped_path, f.key.sign_base64(good), "", "update signature: the package does not match"},
        {"signed by a foreign key", good, foreign.sign_base64(good), "", "update signature: made with another key"},
        {"an entry ../x", escaping, f.key.sign_base64(escaping), "", "update package: unsafe path '../x'"},
        {"an absolute entry", absolute, f.key.sign_base64(absolute), "", "update package: unsafe path '/"},
        {"no bin/quorumlane", no_exe, f.key.sign_base64(no_exe), "", "update package: no bin/quorumlane"},
        {"plain http package", good, f.key.sign_base64(good), plain.url() + "/pkg.tar.gz",
         "update package: refusing a non-https address"},
        {"a prefix shared with other programs", good, f.key.sign_base64(good), "",
         "is not a folder of the application's own: it also holds 'bin/ls'", true, "bin/ls"},
        {"a tree the installer did not make", good, f.key.sign_base64(good), "", "this copy was not installed", false},
    };
    // The cases share one installed tree, which works because each refusal leaves it as it was.
    // The case without a marker has to stay last: the marker is removed for it and not written
    // again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.marked) fs::remove(f.root() / platform::updater::INSTALL_MARKER);
        if (!c.stranger.empty()) write_file(f.root() / c.stranger, "another program");
        f.server.reply("GET", "/pkg.tar.gz", {.body = read_file(c.served)});
        // The release is built by hand and the check is left out, so an error here can come only
        // from the install.
        FeedRelease release{.version = "0.2.10",
                            .url = c.url.empty() ? f.server.url() + "/pkg.tar.gz" : c.url,
                            .signature = c.signature};
        Recorded r;
        auto installed = Updater(f.config()).download_and_install(release, r.sink());
        ASSERT_FALSE(installed);
        // The text is looked for anywhere in the message, since some messages put the folder
        // first. The absolute entry's text stops after the first slash because the rest is a
        // temporary path.
        EXPECT_NE(installed.error().message.find(c.error), std::string::npos) << installed.error().message;
        EXPECT_EQ(read_file(f.root() / "bin" / "quorumlane"), "old");
        EXPECT_EQ(read_file(f.root() / "lib" / "quorumlane" / "libql.so"), "old lib");
        // Unpacking happens in a staging folder beside the tree, which must be gone after a
        // refusal. From there an entry ../x would land as x in the same parent, which is why that
        // path is checked next.
        EXPECT_FALSE(fs::exists(f.installs / "app.update-staging"));
        EXPECT_FALSE(fs::exists(f.installs / "x"));
        EXPECT_FALSE(fs::exists(f.work / "abs-x"));
        if (!c.stranger.empty()) {
            EXPECT_EQ(read_file(f.root() / c.stranger), "another program");
            // Takes the foreign file away again, or the next case would be refused because of it
            // and not for its own reason.
            fs::remove(f.root() / c.stranger);
        }
    }
    EXPECT_TRUE(plain.requests().empty());
}

// Only a marked tree that holds nothing but the application's files is its own: an update
// replaces the whole tree, which must never take another program's files with it.
TEST(UpdaterInstall, OnlyATreeOfTheApplicationsOwnIsReplaced) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the root, besides the marker and bin/quorumlane
        std::string link{};              // a link at this path to a folder outside the tree
        std::string stranger{};          // empty: the tree is the application's own
    };
    // The path in the error is the first one that cannot belong to the application. For zlib1g
    // that is already the folder under share/doc, while a foreign icon is named by its full path
    // because its folders are shared ones.
    const Case cases[] = {
        {"the installed layout",
         {"lib/quorumlane/libonnxruntime.so", "lib/quorumlane/llama-helper-x86_64-unknown-linux-gnu",
          "share/quorumlane/example_audio.wav", "share/doc/quorumlane/copyright",
          "share/applications/com.quorumlane.app.desktop", "share/metainfo/com.quorumlane.app.metainfo.xml",
          "share/icons/hicolor/48x48/apps/com.quorumlane.app.png",
          "share/icons/hicolor/scalable/apps/com.quorumlane.app.svg", "share/icons/hicolor/icon-theme.cache",
          "bin/logs/app_2026-12-28.log", "bin/ffmpeg"}},
        {"a library directly in lib/", {"lib/libonnxruntime.so"}, "", "lib/libonnxruntime.so"},
        {"another program's documents", {"share/doc/zlib1g/copyright"}, "", "share/doc/zlib1g"},
        {"another program's icon", {"share/icons/hicolor/48x48/apps/org.example.png"}, "",
         "share/icons/hicolor/48x48/apps/org.example.png"},
        {"a file at the top", {"README"}, "", "README"},
        {"lib/ a link to elsewhere", {}, "lib", "lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir / "app";
        // Marker and program are present in every case, so a refusal can come only from the extra
        // files or the link.
        write_file(root / platform::updater::INSTALL_MARKER, "quorumlane\n");
        write_file(root / "bin" / "quorumlane", "program");
        for (const auto& file : c.files) write_file(root / file, "x");
        if (!c.link.empty()) {
            fs::create_directories(dir / "elsewhere");
            // A link cannot be made where something already exists, so the path is cleared first;
            // clearing a missing path is not an error. The folder it points to is empty, so the
            // link itself is what gets refused.
            fs::remove_all(root / c.link);
            fs::create_directory_symlink(dir / "elsewhere", root / c.link);
        }
        const auto checked = platform::updater::check_install_root(root);
        if (c.stranger.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            // The quotes around the path make the match exact: 'share/doc/zlib1g' would not be
            // found if the message named the file below it.
            EXPECT_NE(checked.error().message.find("it also holds '" + c.stranger + "'"), std::string::npos)
                << checked.error().message;
        }
    }
}

}  // namespace
}  // namespace ql::test
