/*
 * Drives open_folder with PATH and XDG_DATA_DIRS replaced, so the outcome depends on what a test
 * puts in its temporary folders. One test plants an xdg-open script and reads back the arguments
 * it saw; the other leaves PATH without any program and expects an error that carries a message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/open/open_folder.h"
#include "support/temp_home.h"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With no desktop handler, the folder goes to xdg-open as one argument, never through a shell.
TEST(OpenFolder, PathReachesXdgOpenAsOneArgument) {
    test::TempHome home;
    test::TempDir bin;
    fs::path record = bin / "argv.txt";
    {
        std::ofstream script(bin / "xdg-open");
        // The argument count goes on the first line and the first argument on the second. The
        // rename at the end means that once the record exists, both lines are complete.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '"
               << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", (home.home() / "none").string());

    fs::path folder = home.home() / "a folder; $(touch pwned) 'q'";
    fs::create_directories(folder);
    auto r = open_folder(folder);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // The script may still be running when open_folder returns, so this polls for up to 400 x 5 ms
    // = 2 s. After a timeout both strings stay empty and the checks below fail.
    for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(5ms);
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, folder.string());
    EXPECT_FALSE(fs::exists(home.home() / "pwned"));
}

TEST(OpenFolder, NoHandlerAtAllIsAnError) {
    test::TempHome home;
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", (home.home() / "none").string());
    auto r = open_folder(home.home());
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace ql::platform
