#include "VantlePlatform/Crypto/CryptoStartup.h"

#include <openssl/crypto.h>

namespace vantle::CryptoStartup {

void initialize() noexcept {
    // Once initialised without the configuration, a later request to load it (libcurl's, in the
    // HTTP library) is a no-op as well: the process keeps the one set-up.
    // Nor does it register its clean-up at exit: the kernel takes the whole process back, and
    // every short run (the tool, a lane, the broker) would otherwise spend its last moments
    // freeing OpenSSL's tables one by one.
    // Nor does it fill the table of legacy cipher names (EVP_get_cipherbyname): every cipher is
    // fetched from the provider by name, and OpenSSL 3.0 would otherwise copy that table of some
    // two hundred names into the provider's names at the first fetch, a third of a millisecond of
    // each short run's start. The digests' table stays: OpenSSL's own certificate checks look a
    // signature's digest up in it.
    (void)OPENSSL_init_crypto(options(), nullptr);
}

std::uint64_t options() noexcept { return OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_ADD_ALL_CIPHERS; }

}  // namespace vantle::CryptoStartup
