/*
 * Runs the ffmpeg installer against a build site on loopback https and checks what it leaves in
 * the install folder. The fixture tests build a ZIP in memory, publish it next to a version text
 * and a digest, and call install_ffmpeg or find_ffmpeg with search places inside a temporary
 * folder. Results are read back from that folder, from the captured log and from the number of
 * requests the peer saw. The last test needs no peer, because its addresses are refused before a
 * file is written.
 */
#include "persistence/ffmpeg/ffmpeg_install.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "model_download/model_peer.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// zip_of() packs these in the given order, names untouched, so a test can also build entries that
// point outside the target folder.
struct Entry {
    std::string name;
    std::string content;  // a folder when the name ends in "/"
};

// A ZIP archive of the entries, built in memory.
std::string zip_of(const std::vector<Entry>& entries) {
    // libarchive writes into this fixed 1 MiB buffer and does not grow it, so a larger test
    // archive would make the writes fail. The string is cut to the bytes really used at the end.
    std::string out(1 << 20, '\0');
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        // The test for an empty name comes first because back() on an empty string is undefined.
        const bool folder = !e.name.empty() && e.name.back() == '/';
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // The size has to be set before the header is written; a folder declares 0 and gets no
        // data.
        archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.content.size()));
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (!folder) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory and brings the used count to its final value, so
    // it must come before the resize.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

// A shell script is enough, since the installer runs the program it installed and logs the version
// word of this banner, here 9.9-test.
const std::string FAKE_FFMPEG = "#!/bin/sh\necho 'ffmpeg version 9.9-test Copyright'\n";

// Laid out with a top folder, a bin folder and a text file. The install is expected to take just
// the three programs out of bin.
std::vector<Entry> release_entries() {
    return {{"ffmpeg-9.9-essentials_build/", ""},
            {"ffmpeg-9.9-essentials_build/bin/ffmpeg", FAKE_FFMPEG},
            {"ffmpeg-9.9-essentials_build/bin/ffplay", "#!/bin/sh\n"},
            {"ffmpeg-9.9-essentials_build/bin/ffprobe", "#!/bin/sh\n"},
            {"ffmpeg-9.9-essentials_build/README.txt", "readme"}};
}

// Hashes with the system's sha256sum, so the expected digest does not depend on the code under
// test. The tool prints the digest first, and SHA-256 is 32 bytes, so the first 64 characters are
// its hex form.
std::string sha256_hex(const std::string& bytes, const fs::path& scratch) {
    std::ofstream(scratch, std::ios::binary) << bytes;
    auto r = ql::test::run_child({"/usr/bin/sha256sum", scratch.string()});
    fs::remove(scratch);
    return r.out.substr(0, 64);
}

// A build site on loopback https and an install folder of our own.
class FfmpegInstall : public ::testing::Test {
protected:
    // The declaration order matters: the peer takes a pointer to ca, so ca must be built before it
    // and destroyed after it.
    ql::test::TempDir dir{"ql-ffmpeg-install"};
    ql::test::TestCa ca;
    ql::test::ModelPeer peer{&ca};
    FfmpegSearchPlaces places;
    FfmpegBuildSite site;

    void SetUp() override {
        fs::create_directories(dir / "app");
        fs::create_directories(dir / "empty");
        // The program's folder, PATH and the working folder all hold no ffmpeg at the start, so a
        // search has to go on to the install.
        places = {.executable_dir = dir / "app", .path_env = (dir / "empty").string(), .home = {},
                  .working_dir = dir / "empty"};
        site = {.base_url = peer.url(), .digest_url = peer.url() + "/sha256", .ca_file = ca.ca_cert.string()};
    }
    // Serves the archive with the given digest text (its own digest when empty).
    void serve(const std::string& archive, std::string digest = {}) {
        if (digest.empty()) digest = sha256_hex(archive, dir / "scratch");
        peer.file("/ffmpeg/builds/release-version", "9.9");
        peer.file("/ffmpeg/builds/ffmpeg-release-essentials.zip", archive);
        peer.file("/sha256", digest + "  ffmpeg-release-essentials.zip\n");
    }
    // Sorted because a directory iterator gives names in no fixed order.
    std::vector<std::string> app_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "app")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FfmpegInstall, ACorrectDigestInstallsAndTheSearchFindsIt) {
    serve(zip_of(release_entries()));
    log::Capture capture;
    const auto found = find_ffmpeg(places, site);
    ASSERT_EQ(found, dir / "app/ffmpeg");
    EXPECT_EQ(app_files(), (std::vector<std::string>{"ffmpeg", "ffplay", "ffprobe"}));
    // zip_of() packed the files with mode 0644, so the 0755 expected here has to be set by the
    // install and cannot come from the archive.
    for (const char* name : {"ffmpeg", "ffplay", "ffprobe"})
        EXPECT_EQ(fs::status(dir / "app" / name).permissions() & fs::perms::all, fs::perms(0755)) << name;
    EXPECT_TRUE(capture.contains("latest version: 9.9"));
    EXPECT_TRUE(capture.contains("done! installed ffmpeg version 9.9-test"));
}

// The version text is only informative: a 404 for it is logged and the archive is still fetched,
// checked and installed.
TEST_F(FfmpegInstall, AMissingVersionTextDoesNotStopIt) {
    const auto archive = zip_of(release_entries());
    peer.status("/ffmpeg/builds/release-version", 404);
    peer.file("/ffmpeg/builds/ffmpeg-release-essentials.zip", archive);
    // This digest text has no file name after it, unlike the one from serve(), so both forms have
    // to be accepted.
    peer.file("/sha256", sha256_hex(archive, dir / "scratch"));
    log::Capture capture;
    ASSERT_TRUE(install_ffmpeg(places, site));
    EXPECT_TRUE(capture.contains("skipping version check due to error: Failed to GET the latest ffmpeg version"));
    EXPECT_TRUE(fs::exists(dir / "app/ffmpeg"));
}

TEST_F(FfmpegInstall, RefusedArchives) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string digest;  // empty: the archive's own
        std::string error;
    };
    // A well-formed but wrong digest and a malformed one must give the same error. The name
    // top/../../evil starts harmlessly but resolves to ../evil, so looking at the start of a name
    // would not catch it.
    const Case cases[] = {
        {"wrong digest", release_entries(), std::string(64, 'a'),
         "the downloaded ffmpeg archive did not pass verification"},
        {"digest address answers no digest", release_entries(), "not-a-digest",
         "the downloaded ffmpeg archive did not pass verification"},
        {"no bin/ffmpeg", {{"top/", ""}, {"top/bin/ffprobe", "x"}}, "", "No such file or directory"},
        {"a ../ entry", {{"top/bin/ffmpeg", FAKE_FFMPEG}, {"../evil", "x"}}, "", "Failed to unpack ffmpeg"},
        {"a nested ../ entry", {{"top/bin/ffmpeg", FAKE_FFMPEG}, {"top/../../evil", "x"}}, "", "Failed to unpack ffmpeg"},
        {"an absolute entry", {{"top/bin/ffmpeg", FAKE_FFMPEG}, {(dir / "abs_evil").string(), "x"}}, "",
         "Failed to unpack ffmpeg"},
        {"not a zip", {}, "", "Failed to read ZIP archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case keeps one case's files from being served to the next. The app
        // folder is shared, so something left behind by one case would also show up in the cases
        // after it.
        ql::test::ModelPeer site_peer(&ca);
        FfmpegBuildSite s{site_peer.url(), site_peer.url() + "/sha256", ca.ca_cert.string()};
        // No entries means bytes that are no ZIP. Their own digest is published, so they pass
        // verification and the error comes from reading the archive.
        const std::string archive = c.entries.empty() ? std::string("plain text, no archive") : zip_of(c.entries);
        site_peer.file("/ffmpeg/builds/release-version", "9.9");
        site_peer.file("/ffmpeg/builds/ffmpeg-release-essentials.zip", archive);
        site_peer.file("/sha256", c.digest.empty() ? sha256_hex(archive, dir / "scratch") : c.digest);

        auto r = install_ffmpeg(places, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_FALSE(fs::exists(dir / "app/ffmpeg"));
        // Unpacked from a staging folder inside app, ../evil would land in app/evil; unpacked from
        // app itself, it would land one level higher. Both places are checked.
        EXPECT_FALSE(fs::exists(dir / "evil"));
        EXPECT_FALSE(fs::exists(dir / "app/evil"));
        EXPECT_FALSE(fs::exists(dir / "abs_evil"));
        // With a bad digest the archive must be deleted and the staging folder must not exist,
        // which shows that the check runs before the unpacking.
        if (c.error == "the downloaded ffmpeg archive did not pass verification") {
            EXPECT_FALSE(fs::exists(dir / "app/ffmpeg-release-essentials.zip"));
            EXPECT_FALSE(fs::exists(dir / "app" / FFMPEG_STAGING_DIR));  // nothing unpacked
        }
    }
}

// One download takes three requests, so eight separate ones would show up as 24.
TEST_F(FfmpegInstall, EightFirstReadersCauseOneDownload) {
    serve(zip_of(release_entries()));
    FfmpegLocation location([&] { return find_ffmpeg(places, site); });
    std::vector<std::optional<fs::path>> seen(8);
    {
        // The threads join when this block ends, so all results are written before they are
        // compared. Each thread writes its own element of a vector that does not grow, so no lock
        // is needed.
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = location.get(); });
    }
    for (const auto& s : seen) EXPECT_EQ(s, dir / "app/ffmpeg");
    EXPECT_EQ(peer.request_count(), 3);  // version text, archive, digest: once each
}

TEST_F(FfmpegInstall, NothingIsFetchedWithoutABuildSite) {
    // The peer has a complete release ready, so a count of 0 shows that no request was tried, not
    // that nothing was on offer.
    serve(zip_of(release_entries()));
    log::Capture capture;
    EXPECT_EQ(find_ffmpeg(places, FfmpegBuildSite{}), std::nullopt);
    EXPECT_TRUE(capture.contains("failed to install ffmpeg: no ffmpeg build site configured"));
    EXPECT_EQ(peer.request_count(), 0);
    EXPECT_EQ(configured_build_site().base_url, "");
}

TEST_F(FfmpegInstall, AnFfmpegThatRunsIsNotDownloadedAgain) {
    serve(zip_of(release_entries()));
    // This folder is both the PATH and the working folder in places, so the script can be run
    // although app holds no copy.
    std::ofstream(dir / "empty/ffmpeg") << FAKE_FFMPEG;
    fs::permissions(dir / "empty/ffmpeg", fs::perms(0755));
    // Found on PATH by the presence check only: the search itself was told PATH holds nothing.
    auto r = install_ffmpeg(places, site);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(peer.request_count(), 0);
}

TEST(FfmpegDownload, AddressesItRefuses) {
    ql::test::TempDir dir("ql-ffmpeg-download");
    struct Case {
        const char* url;
        const char* error;
    };
    // The first two addresses have no file name after the host. The ftp case points at this
    // machine and is still refused, so a loopback host does not excuse the scheme.
    const Case cases[] = {
        {"https://example.invalid/", "Failed to get filename"},
        {"https://example.invalid", "Failed to get filename"},
        {"http://example.invalid/ffmpeg.zip", "Failed to download ffmpeg"},  // clear text off this machine
        {"ftp://127.0.0.1/ffmpeg.zip", "Failed to download ffmpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = download_ffmpeg_archive(c.url, dir.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // A refused address must not leave an empty or partial file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace ql::persistence
