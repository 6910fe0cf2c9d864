#pragma once

// libcrypto's start for a process of ours, called first thing in each main (after the protected
// group is put down; the tool on x86-64 is started so by its first call into libcrypto, FirstUse/):
// OpenSSL initialises without reading its configuration file, so a run loads no provider module,
// engine or setting named there, and pays for none of it. Nor is OpenSSL's clean-up registered to
// run at exit: the process's memory goes back to the kernel whole. What the crypto primitives use
// is OpenSSL's built-in default provider, which needs no configuration, and they fetch each cipher
// from it by name: the legacy cipher table (EVP_get_cipherbyname) stays empty.

#include <cstdint>

namespace vantle::CryptoStartup {

// The options libcrypto is started with (no configuration file, no clean-up at exit, no legacy
// cipher table), for a program that opens libcrypto itself on its first call (FirstUse/).
std::uint64_t options() noexcept;

// Initialises libcrypto once for the process; later calls do nothing. A failure here leaves the
// library to fail on first use, where every primitive reports it as its CryptoError.
void initialize() noexcept;

}  // namespace vantle::CryptoStartup
