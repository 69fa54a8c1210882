#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/bundle_paths.h"
#include "support/temp_home.h"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

// The program finds its libraries and data beside itself in an installed tree and in the
// build tree alike; an installed tree's folders win when both are there.
TEST(BundlePaths, InstalledTreeAndBuildTree) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // below the prefix
        std::string libraries, data;       // expected, relative to the prefix
    };
    const Case cases[] = {
        {"installed", {"lib/quorumlane", "share/quorumlane"}, "lib/quorumlane", "share/quorumlane"},
        {"build tree", {"lib", "resources"}, "lib", "resources"},
        {"both", {"lib/quorumlane", "share/quorumlane", "resources"}, "lib/quorumlane", "share/quorumlane"},
        {"nothing yet", {}, "lib", "resources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir prefix;
        fs::create_directories(prefix / "bin");
        for (const auto& f : c.folders) fs::create_directories(prefix / f);
        EXPECT_EQ(process::private_lib_dir_of(prefix / "bin"), prefix / c.libraries);
        EXPECT_EQ(process::resource_dir_of(prefix / "bin"), prefix / c.data);
    }
}

}  // namespace
}  // namespace ql::platform
