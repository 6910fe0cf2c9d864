/*
 * Pins the exact what() text of three CryptoError cases, so rewording any of those sentences fails
 * here even if the error kind stays unchanged.
 */
#include "VantlePlatform/Crypto/CryptoError.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(CryptoError, SentencesAreFixed) {
    EXPECT_STREQ(CryptoError(CryptoError::Case::invalidKeyLength).what(), "The key has the wrong length.");
    EXPECT_STREQ(CryptoError(CryptoError::Case::invalidPublicKey).what(), "The public key is not a valid P-256 point.");
    EXPECT_STREQ(CryptoError(CryptoError::Case::authenticationFailure).what(), "Authentication failed.");
}

}  // namespace
}  // namespace vantle
