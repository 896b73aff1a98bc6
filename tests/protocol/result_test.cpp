/*
 * Tests Result, which holds either a value or an error. parse_digit supplies the success and
 * failure cases. The tests cover reading either side, value_or, value and error of the same type,
 * move-only values, Result<void, E>, and aborting when the wrong side is read.
 */
#include "typed/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qz_protocol::typed {
namespace {

// Returns a plain int on success, which converts to the Result implicitly, and wraps the message
// in fail() on failure. For example, '7' gives 7 and 'x' gives the error "not a digit: x".
Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9')
        return fail(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, HoldsAValueOrAnError) {
    const auto seven = parse_digit('7');
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);
    EXPECT_EQ(seven.value_or(-1), 7);
    const auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, KeepsValueAndErrorApartEvenOfTheSameType) {
    const Result<std::string, std::string> value = std::string("v");
    const Result<std::string, std::string> error = fail(std::string("e"));
    EXPECT_TRUE(value.has_value());
    EXPECT_EQ(*value, "v");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "e");
    EXPECT_NE(value, error);
}

TEST(Result, MovesOutMoveOnlyValues) {
    Result<std::unique_ptr<int>, int> owned = std::make_unique<int>(5);
    // value() is called on an rvalue so that the unique_ptr can be moved out of the Result.
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);
}

TEST(Result, VoidResultsCarryOnlyTheError) {
    const Result<void, int> ok;
    EXPECT_TRUE(ok);
    const Result<void, int> failed = fail(3);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), 3);
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
    const auto bad = parse_digit('x');
    EXPECT_DEATH((void)bad.value(), "value\\(\\) of a failed result");
    const Result<void, int> ok;
    EXPECT_DEATH((void)ok.error(), "error\\(\\) of a successful result");
}

}  // namespace
}  // namespace qz_protocol::typed
