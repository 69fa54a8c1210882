/*
 * Saves transcript text through the save_transcript command and then inspects the disk, covering
 * the exact bytes, the folders created on the way, and the error prefix that tells a failed folder
 * step from a failed write.
 */
#include <fstream>
#include <sstream>

#include "history_fixture.h"
#include "support/test_io.h"

namespace ql::history {
namespace {

namespace fs = std::filesystem;

using SaveTranscriptFile = test::HistoryTest;

TEST_F(SaveTranscriptFile, WritesTheContentCreatingFolders) {
    const fs::path target = fx.dir / "a" / "b c" / "会议.txt";
    const std::string text = "第一行\r\n second\n";
    EXPECT_EQ(ok("save_transcript", {{"filePath", target.string()}, {"content", text}}), "null");
    EXPECT_EQ(test::read_file(target), text) << "UTF-8 as given: no byte-order mark, no line-end change";

    EXPECT_EQ(ok("save_transcript", {{"filePath", target.string()}, {"content", ""}}), "null");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    // Both saves went to the same path, so one directory entry means the second replaced the first
    // and left nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST_F(SaveTranscriptFile, FailuresNameTheStepAndKeepWhatWasThere) {
    std::ofstream(fx.dir / "plain") << "kept";
    fs::create_directories(fx.dir / "folder");
    // The first two targets have an existing parent path, so the failure comes at the write: one
    // target is itself a folder, the other sits under a plain file. In the third, "sub" would have
    // to be created below that file, so the folder step fails first.
    const struct {
        fs::path target;
        const char* prefix;
    } cases[] = {
        {fx.dir / "folder", "Failed to write transcript: "},
        {fx.dir / "plain" / "t.txt", "Failed to write transcript: "},
        {fx.dir / "plain" / "sub" / "t.txt", "Failed to create directory: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        auto e = err("save_transcript", {{"filePath", c.target.string()}, {"content", "x"}});
        EXPECT_TRUE(e.starts_with(c.prefix)) << e;
    }
    EXPECT_TRUE(fs::is_directory(fx.dir / "folder"));
    EXPECT_EQ(test::read_file(fx.dir / "plain"), "kept");
    EXPECT_FALSE(err("save_transcript", {{"filePath", "x"}}).empty()) << "content is required";
}

}  // namespace
}  // namespace ql::history
