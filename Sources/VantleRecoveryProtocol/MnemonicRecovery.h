#pragma once

// The Recovery Phrase codec: a 32-byte phrase root written as 24 words of the BIP-39 English
// list with its checksum (no seed derivation: the words encode the root itself).

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class RecoveryMnemonicErrorCase { entropyLength, nonCanonicalPhrase, unknownWord, checksum, wordlist };

class RecoveryMnemonicError : public CaseError<RecoveryMnemonicErrorCase> {
public:
    explicit RecoveryMnemonicError(Case c);
    bool operator==(const RecoveryMnemonicError& other) const noexcept { return equals(other); }
};

namespace RecoveryMnemonic {

inline constexpr std::string_view schemaVersion = "vantle.recovery-mnemonic.v1";
inline constexpr std::size_t wordCount = 24;
inline constexpr std::size_t entropyByteCount = 32;
// SHA-256 of the shipped word-list resource "bip39-english.txt".
inline constexpr std::string_view wordlistSHA256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";
inline constexpr std::string_view wordlistResourceName = "bip39-english.txt";

// A fresh phrase root of 32 bytes from the system's secure random source.
SecretBytes generate();

// The 24-word phrase of a 32-byte root. Throws RecoveryMnemonicError (entropyLength, wordlist).
// The phrase spells out the root, so it is returned as secret bytes of ASCII text.
SecretBytes encode(ByteView entropy);

// The 32-byte root of a phrase. Throws RecoveryMnemonicError (nonCanonicalPhrase, wordlist,
// unknownWord, checksum), checked in that order.
SecretBytes decode(std::string_view phrase);

// The 2048 words in order. Loaded and checked once per process on first use; a failed load
// makes this and every encode and decode throw RecoveryMnemonicError(wordlist) for the life
// of the process.
const std::vector<std::string>& wordlist();

namespace detail {
// Checks word-list bytes against the integrity contract (pinned digest, UTF-8 ending in a
// line feed, 2048 sorted unique words of a-z) and returns the words, or throws
// RecoveryMnemonicError(wordlist). The process-wide list is this function over the resource.
std::vector<std::string> validatedWordlist(ByteView bytes);
}  // namespace detail

}  // namespace RecoveryMnemonic

}  // namespace vantle
