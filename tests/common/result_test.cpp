/*
 * Checks that a Result carries either a value or an error, that a function can return both
 * directly, and that it also works for void and for types that can only be moved.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace ql {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error{ErrorKind::InvalidInput, std::string("not a digit: ") + c};
    return c - '0';
}

TEST(Result, ValueErrorAndMoveOnly) {
    auto ok = parse_digit('7');
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 7);
    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(bad.error().message, "not a digit: x");

    Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
    // A unique_ptr cannot be copied, so the result is turned into an rvalue and value() gives up
    // ownership.
    auto p = std::move(owned).value();
    EXPECT_EQ(*p, 3);

    Result<void> done;
    EXPECT_TRUE(done.has_value());
    Result<void> failed = Error{ErrorKind::Io, "disk"};
    EXPECT_EQ(failed.error().message, "disk");
}

}  // namespace
}  // namespace ql
