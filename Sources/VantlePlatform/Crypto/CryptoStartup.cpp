#include "VantlePlatform/Crypto/CryptoStartup.h"

#include <openssl/crypto.h>

namespace vantle::CryptoStartup {

void initialize() noexcept {
    // Once initialised without the configuration, a later request to load it (libcurl's, in the
    // HTTP library) is a no-op as well: the process keeps the one set-up.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace vantle::CryptoStartup
