/*
 * Checks constantTimeEquals on equal, differing, longer and empty inputs; "abc" against "abcd"
 * shares its first three bytes, so the length alone must decide the result.
 */
#include "VantlePlatform/Crypto/ConstantTime.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(ConstantTimeEquals, ComparesContentsAndLengths) {
    EXPECT_TRUE(constantTimeEquals({}, {}));
    EXPECT_TRUE(constantTimeEquals(bytesOf("abc"), bytesOf("abc")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("abd")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), bytesOf("abcd")));
    EXPECT_FALSE(constantTimeEquals(bytesOf("abc"), {}));
}

}  // namespace
}  // namespace vantle
