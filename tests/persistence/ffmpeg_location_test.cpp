/*
 * Checks the order in which find_ffmpeg tries its places, and that FfmpegLocation searches once
 * however many threads ask. The first test lays out real files and folders; the second replaces
 * the search with a counting function that finds nothing.
 */
#include "persistence/ffmpeg/ffmpeg_location.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because ofstream does not create them.
void make_exe(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms(0755));
}

TEST(FfmpegLocation, SearchOrder) {
    ql::test::TempDir dir("ql-ffmpeg-search");
    make_exe(dir / "exe/ffmpeg");
    // The name exists here but is a folder, so a search that only tested for existence would stop
    // at it.
    fs::create_directories(dir / "exe_with_folder/ffmpeg");
    make_exe(dir / "path/ffmpeg");
    make_exe(dir / "cwd/ffmpeg");
    fs::create_directories(dir / "empty");

    struct Case {
        const char* name;
        FfmpegSearchPlaces places;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"beside the program beats PATH", {dir / "exe", (dir / "path").string(), {}, dir / "cwd"}, dir / "exe/ffmpeg"},
        {"a folder named ffmpeg is skipped", {dir / "exe_with_folder", (dir / "path").string(), {}, dir / "cwd"},
         dir / "path/ffmpeg"},
        {"PATH before the working folder", {dir / "empty", (dir / "path").string(), {}, dir / "cwd"},
         dir / "path/ffmpeg"},
        {"the working folder last", {dir / "empty", (dir / "empty").string(), {}, dir / "cwd"}, dir / "cwd/ffmpeg"},
        {"nowhere", {dir / "empty", std::nullopt, {}, dir / "empty"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy the
        // check below.
        log::Capture capture;
        EXPECT_EQ(find_ffmpeg(c.places), c.expected);
        // When no place has the program, the search goes on to the install, which gives up at once
        // and logs why.
        if (!c.expected) {
            EXPECT_TRUE(capture.contains("failed to install ffmpeg: no ffmpeg build site configured"));
        }
    }
}

TEST(FfmpegLocation, OneSearchForConcurrentReadersAndNothingStaysNothing) {
    std::atomic<int> searches{0};
    FfmpegLocation location([&] {
        ++searches;
        // Keeps the first search running for 50 ms, so that the other readers arrive while it is
        // still under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::optional<fs::path>();
    });
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            if (location.get()) ++found;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(location.get().has_value());
    EXPECT_EQ(searches, 1) << "a missing ffmpeg is not searched again";
}

}  // namespace
}  // namespace ql::persistence
