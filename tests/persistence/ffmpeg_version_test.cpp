/*
 * Checks how the version is read from "ffmpeg -version", how a presence check judges a program,
 * and which program path is chosen. Most cases write a small shell script named ffmpeg into a
 * temporary folder and pass that folder as the program's own. The last test compares the result
 * with the real program in /usr/bin.
 */
#include "persistence/ffmpeg/ffmpeg_version.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace ql::persistence {
namespace {

namespace fs = std::filesystem;

// An "ffmpeg" beside the program that runs the given shell body.
FfmpegSearchPlaces program_with(const ql::test::TempDir& dir, const std::string& body) {
    const auto program = dir / "ffmpeg";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms(0755));
    // PATH names a folder that does not exist, so an ffmpeg installed on the machine cannot answer
    // in place of the script.
    return {.executable_dir = dir.path(), .path_env = (dir / "nowhere").string()};
}

TEST(FfmpegVersion, QueryOutcomes) {
    struct Case {
        const char* name;
        const char* body;
        std::optional<std::string> version;
        std::string error;
    };
    // A non-zero exit discards a version already read. The stream line has no input header before
    // it, so the parser reports an error and the reading stops: 7.0 is kept and 8.0 is not
    // reached.
    const Case cases[] = {
        {"the later banner wins",
         "echo 'ffmpeg version 4.0 Copyright'; echo 'other'; printf 'ffmpeg version 6.1-x built\\r\\n'", "6.1-x", ""},
        {"a banner and exit 1", "echo 'ffmpeg version 6.1'; exit 1", std::nullopt,
         "ffmpeg -version exited with non-zero status"},
        {"empty output", "exit 0", std::nullopt, "Failed to parse ffmpeg version"},
        {"a banner without a word", "echo 'ffmpeg version'", std::nullopt, "Failed to parse ffmpeg version"},
        {"a stream line stops the reading, the version stays",
         "echo 'ffmpeg version 7.0'; echo 'Stream #0:0: Audio: aac, 48000 Hz, mono'; echo 'ffmpeg version 8.0'",
         "7.0", ""},
        {"chatter on standard error is ignored", "echo noise >&2; echo 'ffmpeg version 5.1'", "5.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ql::test::TempDir dir("ql-ffmpeg-version");
        auto got = query_ffmpeg_version(program_with(dir, c.body));
        if (c.version) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.version);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.error);
        }
    }
}

TEST(FfmpegVersion, PresenceCheck) {
    // Three separate folders: a program that exits with 0, one that exits with 3, and none at all.
    ql::test::TempDir ok("ql-ffmpeg-runs"), fails("ql-ffmpeg-runs"), none("ql-ffmpeg-runs");
    EXPECT_TRUE(ffmpeg_runs(program_with(ok, "echo 'ffmpeg version 1'")));
    EXPECT_FALSE(ffmpeg_runs(program_with(fails, "exit 3")));
    EXPECT_FALSE(ffmpeg_runs({.executable_dir = none.path(), .path_env = (none / "empty").string()}));
}

TEST(FfmpegVersion, AHangingChildIsKilledAtTheLimit) {
    ql::test::TempDir dir("ql-ffmpeg-hang");
    // exec puts sleep in the shell's own process, so the kill hits the sleeper itself; as a child
    // of the shell it could live on and hold the output open.
    const auto places = program_with(dir, "exec sleep 30");
    const auto limit = std::chrono::milliseconds(300);
    EXPECT_FALSE(ffmpeg_runs(places, limit));
    // The presence check can only say false, whereas the query names the timeout as the reason.
    auto got = query_ffmpeg_version(places, limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Timeout);
}

TEST(FfmpegVersion, ProgramBesideTheExecutableElseTheBareName) {
    ql::test::TempDir dir("ql-ffmpeg-program");
    // Nothing lies beside the program yet, so the bare name is returned and left to a PATH lookup.
    // The script written next changes the answer to a full path.
    EXPECT_EQ(ffmpeg_program_path({.executable_dir = dir.path()}), fs::path("ffmpeg"));
    program_with(dir, "exit 0");
    EXPECT_EQ(ffmpeg_program_path({.executable_dir = dir.path()}), dir / "ffmpeg");
}

TEST(FfmpegVersion, DebiansFfmpegOverPath) {
    ql::test::TempDir dir("ql-ffmpeg-debian");
    const auto banner = ql::test::run_child({"/bin/sh", "-c", "/usr/bin/ffmpeg -version | head -n1 | cut -d' ' -f3"});
    ASSERT_EQ(banner.exit_code, 0);
    std::string expected = banner.out;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    // The exit code above is that of cut, the last command of the pipe, so a missing ffmpeg shows
    // up here as empty output.
    ASSERT_FALSE(expected.empty());

    // The temporary folder is empty, so the program has to be found through the PATH given here.
    auto got = query_ffmpeg_version({.executable_dir = dir.path(), .path_env = "/usr/bin"});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, expected);
}

}  // namespace
}  // namespace ql::persistence
