// The desktop's sound settings start as a program of their own, found on the PATH, never
// through a shell.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/desktop/sound_settings.h"
#include "platform/process/system_facts.h"
#include "support/temp_home.h"

namespace ql::platform {
namespace {

TEST(SoundSettings, StartsTheFirstProgramFoundWithoutAShell) {
    test::TempDir dir;
    const auto marker = dir / "started";
    // A stand-in settings program that records its arguments; the rename makes
    // the marker appear only once it holds them.
    const auto program = dir / "gnome-control-center";
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << marker.string() << ".part' && /bin/mv '"
                           << marker.string() << ".part' '" << marker.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    const auto saved = env_utf8("PATH");
    set_env("PATH", (dir / "empty").string() + ":" + dir.path().string());
    auto started = open_sound_settings();
    set_env("PATH", (dir / "empty").string());
    auto none = open_sound_settings();
    set_env("PATH", saved.value_or("/usr/bin:/bin"));

    ASSERT_TRUE(started.has_value()) << started.error().message;
    for (int i = 0; i < 6000 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string args;
    std::getline(std::ifstream(marker), args);
    EXPECT_EQ(args, "sound");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "No sound settings program is installed");
}

}  // namespace
}  // namespace ql::platform
