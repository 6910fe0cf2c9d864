// The binding half of libcrypto opened on first use (see CMakeLists.txt beside this file): the
// generated entries jump through one slot each, and an empty slot comes here, once per function,
// with every argument register saved. The first call of all opens the system's libcrypto by its
// name, as the dynamic loader would have found it at start (secure-execution mode lets no
// environment variable change that search), and starts it as every program of ours starts it
// (CryptoStartup): no configuration file is read, whichever function came first.

#include "VantlePlatform/Crypto/CryptoStartup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

#include "CryptoFirstUseNames.inc"

[[noreturn]] void fail(std::string_view what) {
    const std::string_view sentence = "vantle: could not open the system's OpenSSL library: ";
    (void)!::write(STDERR_FILENO, sentence.data(), sentence.size());
    (void)!::write(STDERR_FILENO, what.data(), what.size());
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void* library() {
    static void* const opened = [] {
        void* handle = ::dlopen(VANTLE_CRYPTO_LIBRARY_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) fail(VANTLE_CRYPTO_LIBRARY_SONAME);
        using Start = int (*)(std::uint64_t, const void*);
        const auto start = reinterpret_cast<Start>(::dlsym(handle, "OPENSSL_init_crypto"));
        if (start == nullptr) fail("OPENSSL_init_crypto");
        (void)start(vantle::CryptoStartup::options(), nullptr);
        return handle;
    }();
    return opened;
}

}  // namespace

extern "C" {

// One slot a function, in the order of the names, filled as each is first called.
__attribute__((visibility("hidden"))) extern void* vantle_crypto_slots[];

__attribute__((visibility("hidden"))) void* vantle_crypto_bind(std::uint32_t index) {
    if (index >= cryptoFunctionCount) std::abort();
    const char* name = cryptoFunctionNames + cryptoFunctionNameOffsets[index];
    void* function = ::dlsym(library(), name);
    if (function == nullptr) fail(name);
    __atomic_store_n(&vantle_crypto_slots[index], function, __ATOMIC_RELEASE);
    return function;
}

}  // extern "C"
