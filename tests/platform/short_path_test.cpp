/*
 * Pins down that a path comes back unchanged here, even when nothing exists at it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process/short_path.h"

namespace ql::platform {
namespace {

TEST(ShortPath, PathsStayAsTheyAre) {
    EXPECT_EQ(short_path("/no/such/Überweg"), std::filesystem::path("/no/such/Überweg"));
    // 0xFF is never valid UTF-8, so U+FFFD replaces it; the literal is split to keep b out of the
    // hex escape.
    EXPECT_EQ(short_path_string(std::string("/tmp/a\xff" "b")), "/tmp/a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace ql::platform
