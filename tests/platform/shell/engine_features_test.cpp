// The engine settings every view gets for the pages' memory over a long meeting.

#include <gtest/gtest.h>

#include "platform/shell/engine_features.h"

namespace ql::test {
namespace {

using namespace platform::shell;

// If the engine drops or renames the feature, the script heap of a long meeting may grow again
// without a full collection: this names the setting to look for.
TEST(EngineFeatures, TheIdleTimeCollectionsCanBeTurnedOff) {
    EXPECT_TRUE(engine_has_feature(IDLE_COLLECTIONS_FEATURE)) << "this engine has no feature \"" << IDLE_COLLECTIONS_FEATURE << "\"";
    EXPECT_FALSE(engine_has_feature("NoSuchFeatureOfThisEngine"));
}

}  // namespace
}  // namespace ql::test
