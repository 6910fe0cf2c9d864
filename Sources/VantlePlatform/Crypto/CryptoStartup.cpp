#include "VantlePlatform/Crypto/CryptoStartup.h"

#include <openssl/crypto.h>

namespace vantle::CryptoStartup {

void initialize() noexcept {
    // Once initialised without the configuration, a later request to load it (libcurl's, in the
    // HTTP library) is a no-op as well: the process keeps the one set-up.
    // Nor does it register its clean-up at exit: the kernel takes the whole process back, and
    // every short run (the tool, a lane, the broker) would otherwise spend its last moments
    // freeing OpenSSL's tables one by one.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace vantle::CryptoStartup
