/*
 * Checks the life of a secret buffer, from filling through moving, adopting and wiping to
 * comparing, and then the range of the random number source. The rule against implicit conversion
 * to a view is checked at compile time, so breaking it stops the build.
 */
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantlePlatform/Crypto/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace vantle {
namespace {

TEST(SecretBytes, MoveLeavesTheSourceEmptyAndWipeClears) {
    SecretBytes a(ByteView(bytesOf("key material")));
    SecretBytes b = std::move(a);
    // Reading the moved-from object is deliberate: a move must not leave a second copy of the
    // secret behind.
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
    // One wrong byte at equal length, then a matching prefix with one byte more: both must compare
    // unequal.
    EXPECT_FALSE(secret.equals(bytesOf("secreT")));
    EXPECT_FALSE(secret.equals(bytesOf("secret!")));
}

// Secret bytes become a plain byte view only through the named exposedView(): a function that
// takes a ByteView cannot be handed a secret by accident.
static_assert(!std::is_convertible_v<const SecretBytes&, ByteView>);
// Checked apart from the const reference, because a conversion offered only to rvalues would pass
// the check above.
static_assert(!std::is_convertible_v<SecretBytes&&, ByteView>);

TEST(SecretBytes, ExposedViewAndComparisonSeeTheSameBytes) {
    const SecretBytes secret(ByteView(bytesOf("abc")));
    EXPECT_EQ(stringOf(secret.exposedView()), "abc");
    EXPECT_TRUE(secret.equals(secret.clone()));
    EXPECT_FALSE(secret.equals(SecretBytes(ByteView(bytesOf("abd")))));
    EXPECT_FALSE(secret.equals(SecretBytes()));
    EXPECT_TRUE(SecretBytes().exposedView().empty());
}

TEST(SecureRandom, UniformStaysInRangeAndReachesEveryValue) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = SecureRandom::uniform(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    // With 2000 draws from 7 values, a fair source misses one with a chance below 10^-130, so a
    // failure here means a real bias.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(SecureRandom::uniform(1), 0u);
}

}  // namespace
}  // namespace vantle
