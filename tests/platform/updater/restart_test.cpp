#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/shell/process_restart.h"
#include "update_fixture.h"

namespace ql::test {
namespace {

namespace fs = std::filesystem;

// After an install the restart starts the new executable, not the image still running.
TEST(ProcessRestart, StartsTheInstalledExecutableWithTheSameArguments) {
    TempDir dir("ql-restart");
    const fs::path installed = dir / "bin" / "quorumlane";
    const fs::path seen = dir / "seen.txt";
    write_file(installed, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + seen.string() + "'\n");
    fs::permissions(installed, fs::perms::owner_all);

    const pid_t child = ::fork();
    if (child == 0) {
        platform::shell::set_restart_executable(installed);
        (void)platform::shell::restart_process();
        ::_exit(3);  // only when the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The script sees itself as $0, then this program's own arguments.
    std::string expected = installed.string() + "\n";
    const std::string cmdline = read_file("/proc/self/cmdline");
    for (auto at = cmdline.find('\0'); at != std::string::npos && at + 1 < cmdline.size();) {
        const auto end = cmdline.find('\0', at + 1);
        expected += cmdline.substr(at + 1, end - at - 1) + "\n";
        at = end;
    }
    EXPECT_EQ(read_file(seen), expected);
    EXPECT_EQ(platform::shell::restart_executable(), fs::path("/proc/self/exe")) << "set only in the child";
}

}  // namespace
}  // namespace ql::test
