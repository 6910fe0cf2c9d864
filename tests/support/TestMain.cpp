// The main of every test program that has none of its own: libcrypto starts as in the product's
// programs (CryptoStartup), so the primitives are tested under the start-up that ships, and the
// program keeps Qt's runtime folder and the session bus to itself (TestSession).

#include "VantlePlatform/Crypto/CryptoStartup.h"
#include "support/TestSession.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vantle::CryptoStartup::initialize();
    const vantle::testing::TestSession session;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
