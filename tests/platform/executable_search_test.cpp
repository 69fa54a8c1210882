/*
 * Builds a small tree of files and folders and looks up "tool" through different PATH texts. The
 * search goes from left to right and takes the first regular file it may execute. PATH and home
 * are passed in as arguments, so the machine's own environment does not affect the result.
 */
#include "platform/process/executable_search.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ql::platform::process {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& p, bool executable) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    // Set explicitly in both cases, so the umask has no say in whether the file is executable.
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
}

TEST(ExecutableSearch, FirstExecutableEntryWins) {
    ql::test::TempDir dir("ql-exe-search");
    make_file(dir / "a/tool", false);           // not executable
    fs::create_directories(dir / "b/tool");     // a folder
    make_file(dir / "c/tool", true);
    make_file(dir / "d/tool", true);
    make_file(dir / "home/bin/tool", true);
    const auto p = [&](const char* sub) { return (dir / sub).string(); };

    struct Case {
        const char* name;
        // nullopt stands for a PATH that is not set at all, which must give no match rather than
        // an error.
        std::optional<std::string> path_env;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"skips files it may not run and folders", p("a") + ":" + p("b") + ":" + p("c") + ":" + p("d"), dir / "c/tool"},
        {"order decides", p("d") + ":" + p("c"), dir / "d/tool"},
        {"empty entries are skipped", "::" + p("d"), dir / "d/tool"},
        {"a tilde entry is under home", "~/bin:" + p("c"), dir / "home/bin/tool"},
        {"no match", p("a"), std::nullopt},
        {"no PATH at all", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_executable_in_path("tool", c.path_env, dir / "home"), c.expected);
    }
}

}  // namespace
}  // namespace ql::platform::process
