// The script engine options the pages' web processes are started with.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/script_tiering.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// If the engine drops or renames an option, or changes its kind, the web processes keep their
// start-up code at rest again without a word: this names the option to look for.
TEST(ScriptTiering, TheEngineHasEveryOptionOfItsKind) {
    for (const auto& option : PAGE_SCRIPT_OPTIONS) {
        SCOPED_TRACE(std::string(option.name));
        EXPECT_TRUE(engine_has_option(option.name, option.kind)) << "this engine has no such option";
    }
    EXPECT_FALSE(engine_has_option("noSuchOptionOfThisEngine", EngineOptionKind::Boolean));
    EXPECT_FALSE(engine_has_option("useDFGJIT", EngineOptionKind::Integer));
}

TEST(ScriptTiering, SetsEachOptionUnlessTheEnvironmentNamesOne) {
    const auto& first = PAGE_SCRIPT_OPTIONS[0];
    const auto& second = PAGE_SCRIPT_OPTIONS[1];
    EXPECT_EQ(environment_variable(first), "JSC_useDFGJIT");
    unsetenv(environment_variable(first).c_str());
    setenv(environment_variable(second).c_str(), "250", 1);  // a developer's own
    set_page_script_tiering();
    ASSERT_NE(std::getenv(environment_variable(first).c_str()), nullptr);
    EXPECT_EQ(std::string(std::getenv(environment_variable(first).c_str())), first.value);
    EXPECT_EQ(std::string(std::getenv(environment_variable(second).c_str())), "250");
    unsetenv(environment_variable(first).c_str());
    unsetenv(environment_variable(second).c_str());
}

}  // namespace
}  // namespace ql::test
