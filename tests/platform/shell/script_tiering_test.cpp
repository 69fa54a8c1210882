// Which of the script engine's compilers the pages' web processes are started with.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/script_tiering.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// If the engine drops or renames the option, the web processes keep the optimized start-up code
// at rest again without a word: this names the option to look for.
TEST(ScriptTiering, TheEngineHasTheOptimizingCompilerOption) {
    EXPECT_TRUE(engine_has_boolean_option(OPTIMIZING_COMPILER_OPTION))
        << "this engine has no boolean option \"" << OPTIMIZING_COMPILER_OPTION << "\"";
    EXPECT_FALSE(engine_has_boolean_option("noSuchOptionOfThisEngine"));
    EXPECT_EQ(std::string(OPTIMIZING_COMPILER_VARIABLE), "JSC_" + std::string(OPTIMIZING_COMPILER_OPTION));
}

TEST(ScriptTiering, TurnsTheCompilerOffUnlessTheEnvironmentSaysOtherwise) {
    unsetenv(OPTIMIZING_COMPILER_VARIABLE);
    set_page_script_tiering();
    ASSERT_NE(std::getenv(OPTIMIZING_COMPILER_VARIABLE), nullptr);
    EXPECT_EQ(std::string(std::getenv(OPTIMIZING_COMPILER_VARIABLE)), "0");

    setenv(OPTIMIZING_COMPILER_VARIABLE, "1", 1);  // a developer's own
    set_page_script_tiering();
    EXPECT_EQ(std::string(std::getenv(OPTIMIZING_COMPILER_VARIABLE)), "1");
    unsetenv(OPTIMIZING_COMPILER_VARIABLE);
}

}  // namespace
}  // namespace ql::test
