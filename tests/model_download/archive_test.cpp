// Hostile archives never write outside the staging folder and leave the installed model
// as it was.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "model_download/archive.h"
#include "model_download/model_import.h"
#include "model_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using namespace ql::model_download;

// The spec installs into folder `m` and requires only model.onnx, so a test can plant an installed
// model with one small file and see at once whether a refused import touched it.
class HostileArchive : public ModelTest {
protected:
    // No size: what these archives are refused for is their entries, not their size.
    ModelSpec spec_{"test-archive", "test", "m", {}, {"model.onnx"}, 0};
};

TEST_F(HostileArchive, IsRefusedInEveryFormat) {
    const fs::path outside = home_.home() / "outside";
    fs::create_directories(outside);
    std::vector<ArchiveEntry> many;
    // The bound is inclusive: f0 to f10000 make 10,001 entries. All are empty, so their size
    // cannot be the reason for the refusal.
    for (int i = 0; i <= 10'000; ++i) many.push_back({"f" + std::to_string(i), "file", ""});
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        bool zip_too;  // zip cannot carry hard links or FIFOs
    };
    // Apart from the last case, each archive also carries a valid model.onnx, so a refusal comes
    // from the other entry and not from a missing required file. In the symlink case no entry name
    // is suspicious by itself: `l` points at the outside folder, and l/x would then be written
    // through it.
    const Case cases[] = {
        {"dot-dot", {{"model.onnx", "file", "x"}, {"../evil", "file", "x"}}, true},
        {"absolute", {{"model.onnx", "file", "x"}, {outside.string() + "/abs", "file", "x"}}, true},
        {"through a symlink", {{"l", "symlink", outside.string()}, {"l/x", "file", "x"}, {"model.onnx", "file", "x"}}, true},
        {"hard link", {{"model.onnx", "file", "x"}, {"h", "hardlink", "model.onnx"}}, false},
        {"fifo", {{"model.onnx", "file", "x"}, {"p", "fifo", ""}}, false},
        {"10,001 entries", many, true},
    };
    for (const char* ext : {".tar.bz2", ".tar.gz", ".zip"}) {
        for (const auto& c : cases) {
            if (std::string(ext) == ".zip" && !c.zip_too) continue;
            SCOPED_TRACE(std::string(c.name) + ext);
            // Planted anew in every round, so the check for "old" below speaks for this archive
            // alone.
            write_file(models_ / "m" / "model.onnx", "old");
            const fs::path archive = home_.home() / (std::string("hostile") + ext);
            make_archive(archive, c.entries);
            auto r = install_model_archive(app_.events(), spec_, archive, models_);
            ASSERT_FALSE(r);
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // message begins with this prefix. The reason behind it differs by case.
            EXPECT_EQ(r.error().message.rfind("Failed to extract archive: ", 0), 0u) << r.error().message;
            EXPECT_EQ(read_file(models_ / "m" / "model.onnx"), "old");
            EXPECT_FALSE(fs::exists(models_ / ".import-m"));
            // Unpacked in models_/.import-m, `../evil` would become models_/evil; the home folder
            // is checked as well.
            EXPECT_FALSE(fs::exists(home_.home() / "evil"));
            EXPECT_FALSE(fs::exists(models_ / "evil"));
            // Covers both the absolute path and the write through the symlink, which aim at this
            // folder.
            EXPECT_TRUE(fs::is_empty(outside));
        }
    }
}

// A FIFO picked in the dialog is refused before anything waits on it, as an archive and as a GGUF file.
TEST_F(HostileArchive, APickedFifoIsRefusedAtOnce) {
    const fs::path fifo = home_.home() / "model.tar.gz";
    // Opening a FIFO for reading normally blocks until a writer opens it. There is none here, so
    // an import that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(models_ / "m" / "model.onnx", "old");
    const std::string expected = "not a regular file: '" + fifo.string() + "'";
    auto archive = install_model_archive(app_.events(), spec_, fifo, models_);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message, expected);
    // The same FIFO, named like an archive, must give the same message here, so the file's type is
    // judged before its content.
    auto gguf = install_gguf_file(app_.events(), spec_, fifo, models_);
    ASSERT_FALSE(gguf);
    EXPECT_EQ(gguf.error().message, expected);
    EXPECT_EQ(read_file(models_ / "m" / "model.onnx"), "old");
    EXPECT_FALSE(fs::exists(models_ / ".import-m"));
}

// Cancel ends an import while its archive is unpacked: the installed model stays, nothing is left.
TEST_F(HostileArchive, CancelEndsTheExtraction) {
    write_file(models_ / "m" / "model.onnx", "old");
    const fs::path archive = home_.home() / "model.tar.gz";
    make_archive(archive, {{"model.onnx", "file", "new"}, {"extra.bin", "file", std::string(1 << 20, 'x')}});
    runtime::CancelFlag cancel;
    // Set before the import starts, so the outcome does not depend on timing. The archive is a
    // valid one: without the cancel, "new" would replace "old".
    cancel.cancel();
    auto r = install_model_archive(app_.events(), spec_, archive, models_, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(read_file(models_ / "m" / "model.onnx"), "old");
    EXPECT_FALSE(fs::exists(models_ / ".import-m"));
}

TEST_F(HostileArchive, ExpansionIsBounded) {
    const fs::path staging = home_.home() / "staging";
    // One entry of 5000 bytes stays well under ten entries but passes 4096 bytes, so only the byte
    // limit can end the extraction.
    const ArchiveLimits limits{.max_entries = 10, .max_bytes = 4096};
    for (const char* ext : {".tar.bz2", ".tar.gz", ".zip"}) {
        SCOPED_TRACE(ext);
        const fs::path archive = home_.home() / (std::string("bomb") + ext);
        make_archive(archive, {{"model.onnx", "file", std::string(5000, 'a')}});
        Result<void> r = std::string(ext) == ".zip"      ? extract_zip_archive(archive, staging, limits)
                         : std::string(ext) == ".tar.gz" ? extract_tar_gz_archive(archive, staging, limits)
                                                         : extract_tar_bz2_archive(archive, staging, limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Failed to extract archive: more than 4096 bytes unpacked");
        // The extractors are called directly here, so the test itself clears what one format may
        // have left before the next one runs.
        fs::remove_all(staging);
    }
    // A listed size of 100 bytes still allows 1 GiB, while 1 GiB allows four times as much: small
    // models get a floor instead of a multiple of their size.
    EXPECT_EQ(archive_limits_for(100).max_bytes, 1ull << 30);
    EXPECT_EQ(archive_limits_for(1ull << 30).max_bytes, 4ull << 30);
}

TEST_F(HostileArchive, OpenAndZipErrorsKeepTheirWording) {
    const fs::path staging = home_.home() / "staging";
    auto missing = extract_tar_bz2_archive(home_.home() / "none.tar.bz2", staging);
    EXPECT_EQ(missing.error().message, "Failed to open archive: No such file or directory");
    write_file(home_.home() / "junk.zip", "this is no zip");
    auto junk = extract_zip_archive(home_.home() / "junk.zip", staging);
    // Only the prefix is fixed; the reason that follows it is left open and printed when the check
    // fails.
    EXPECT_EQ(junk.error().message.rfind("Failed to read zip archive: ", 0), 0u) << junk.error().message;
}

}  // namespace
}  // namespace ql::test
