// The optimizing compiler's warm-up count that the pages' web processes inherit.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/script_tiering.h"

namespace ql::test {
namespace {

using namespace platform::shell;

TEST(ScriptTiering, SetsTheCountUnlessTheEnvironmentNamesOne) {
    const char* first = OPTIMIZE_AFTER_WARM_UP_OPTIONS[0];
    const char* second = OPTIMIZE_AFTER_WARM_UP_OPTIONS[1];
    unsetenv(first);
    setenv(second, "250", 1);  // a developer's own
    set_page_script_tiering();
    ASSERT_NE(std::getenv(first), nullptr);
    EXPECT_EQ(std::string(std::getenv(first)), OPTIMIZE_AFTER_WARM_UP);
    EXPECT_EQ(std::string(std::getenv(second)), "250");
    unsetenv(first);
    unsetenv(second);
}

}  // namespace
}  // namespace ql::test
