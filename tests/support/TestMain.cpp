// The main of every test program that has none of its own: libcrypto starts as in the product's
// programs (CryptoStartup), so the primitives are tested under the start-up that ships.

#include "VantlePlatform/Crypto/CryptoStartup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vantle::CryptoStartup::initialize();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
