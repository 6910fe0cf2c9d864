#include "VantlePlatform/SecretBytes.h"
#include "VantlePlatform/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>

namespace vantle {
namespace {

TEST(SecretBytes, MoveLeavesTheSourceEmptyAndWipeClears) {
    SecretBytes a(ByteView(bytesOf("key material")));
    SecretBytes b = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(b.equals(bytesOf("key material")));
    b.wipe();
    EXPECT_TRUE(b.empty());
}

TEST(SecretBytes, AdoptWipesThePlainSource) {
    Bytes plain = bytesOf("secret");
    SecretBytes secret = SecretBytes::adopt(plain);
    EXPECT_TRUE(plain.empty());
    EXPECT_TRUE(secret.equals(bytesOf("secret")));
    EXPECT_FALSE(secret.equals(bytesOf("secreT")));
    EXPECT_FALSE(secret.equals(bytesOf("secret!")));
}

TEST(SecureRandom, UniformStaysInRangeAndReachesEveryValue) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = SecureRandom::uniform(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(SecureRandom::uniform(1), 0u);
}

}  // namespace
}  // namespace vantle
