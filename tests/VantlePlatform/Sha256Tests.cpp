/*
 * Compares SHA-256 digests, written as lower-case hex, with known answers for the empty input and
 * for "abc".
 */
#include "VantlePlatform/Crypto/Sha256.h"

#include "VantlePlatform/Crypto/Hex.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(Hex::encode(Sha256::hash({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex::encode(Sha256::hash(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantle
