/*
 * Converts a 32-byte recovery root to a phrase of 24 English words and back. Both directions use
 * one bundled word list, which is checked against a pinned hash and its expected form before any
 * word is taken from it. A word stands for its position in that list, so encode() and decode()
 * agree only while the list's order is fixed. Temporary copies of the root's bits and the word
 * indexes are wiped once they have been used.
 */
#include "VantleRecoveryProtocol/MnemonicRecovery.h"

#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vantle {

namespace {

const char* sentenceFor(RecoveryMnemonicError::Case c) {
    switch (c) {
    case RecoveryMnemonicError::Case::entropyLength: return "Recovery roots must contain exactly 32 bytes";
    case RecoveryMnemonicError::Case::nonCanonicalPhrase: return "A v1 recovery phrase must be exactly 24 canonical English words";
    case RecoveryMnemonicError::Case::unknownWord: return "The recovery phrase contains a word outside the pinned English list";
    case RecoveryMnemonicError::Case::checksum: return "The recovery phrase checksum is invalid";
    case RecoveryMnemonicError::Case::wordlist: return "The bundled recovery word list failed its integrity contract";
    }
    return "";
}

constexpr std::size_t listWordCount = 2048;
// 2048 is 2 to the 11th, so every 11-bit value is a valid index and encode() needs no range check.
constexpr std::size_t bitsPerWord = 11;

// The process-wide list: loaded once, on first use, and never changed afterwards. A failed
// load is kept too, so every later call fails the same way without retrying.
struct LoadedWordlist {
    std::vector<std::string> words;
    // The keys are views into the strings of words, so that vector must not be changed or copied
    // apart from this map once it is filled.
    std::unordered_map<std::string_view, std::uint16_t> indexByWord;
    bool valid = false;
};

// The static's initializer runs once even when several threads arrive together. An unreadable or
// refused list returns with valid still false, and validWordlist() turns that into the error.
const LoadedWordlist& loadedWordlist() {
    static const LoadedWordlist loaded = [] {
        LoadedWordlist result;
        const std::optional<Bytes> bytes = BundleResources::read(RecoveryMnemonic::wordlistResourceName);
        if (!bytes) return result;
        try {
            result.words = RecoveryMnemonic::detail::validatedWordlist(*bytes);
        } catch (const RecoveryMnemonicError&) {
            return result;
        }
        result.indexByWord.reserve(result.words.size());
        for (std::size_t i = 0; i < result.words.size(); ++i) {
            result.indexByWord.emplace(result.words[i], static_cast<std::uint16_t>(i));
        }
        result.valid = true;
        return result;
    }();
    return loaded;
}

const LoadedWordlist& validWordlist() {
    const LoadedWordlist& loaded = loadedWordlist();
    if (!loaded.valid) throw RecoveryMnemonicError(RecoveryMnemonicError::Case::wordlist);
    return loaded;
}

}  // namespace

RecoveryMnemonicError::RecoveryMnemonicError(Case c) : CaseError(c, sentenceFor(c)) {}

namespace RecoveryMnemonic {

namespace detail {

// Accepts the bytes only if they match the pinned hash, then checks the form that the rest of the
// code relies on. Each failed check gives the same wordlist error.
std::vector<std::string> validatedWordlist(ByteView bytes) {
    const auto refuse = [] { return RecoveryMnemonicError(RecoveryMnemonicError::Case::wordlist); };

    if (Hex::encode(Sha256::hash(bytes)) != wordlistSHA256) throw refuse();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!Unicode::isValidUTF8(text) || text.empty() || text.back() != '\n') throw refuse();

    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Empty lines are skipped here, and the count below then shows whether any word is absent.
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() != listWordCount) throw refuse();
    if (!std::is_sorted(words.begin(), words.end())) throw refuse();
    // Equal words are neighbours only in a sorted list, so this has to follow the order check. A
    // duplicate would give one word two indexes, and decoding could not tell them apart.
    if (std::adjacent_find(words.begin(), words.end()) != words.end()) throw refuse();
    for (const std::string& word : words) {
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) throw refuse();
    }
    return words;
}

}  // namespace detail

SecretBytes generate() { return SecureRandom::secretBytes(entropyByteCount); }

SecretBytes encode(ByteView entropy) {
    if (entropy.size() != entropyByteCount) throw RecoveryMnemonicError(RecoveryMnemonicError::Case::entropyLength);
    const std::vector<std::string>& words = validWordlist().words;

    // The 256 bits of the root and 8 checksum bits, cut into 24 indexes of 11 bits.
    SecretBytes bits(entropyByteCount + 1);
    std::copy(entropy.begin(), entropy.end(), bits.data());
    Sha256Digest hash = Sha256::hash(entropy);
    // The checksum is the first byte of the root's SHA-256, placed right after the 32 root bytes.
    bits[entropyByteCount] = hash[0];
    wipeBytes(hash.data(), hash.size());

    // Starts with the 23 spaces between 24 words; the loop adds the length of each word, so the
    // phrase buffer is allocated once at its exact size.
    std::size_t length = wordCount - 1;
    std::array<std::uint16_t, wordCount> indexes{};
    for (std::size_t w = 0; w < wordCount; ++w) {
        std::uint16_t index = 0;
        for (std::size_t b = 0; b < bitsPerWord; ++b) {
            const std::size_t bit = w * bitsPerWord + b;
            // Bits are read from the highest down, across byte borders. Word 1 begins at bit 11,
            // which is byte 1 shifted right by 4, and runs on to bit 21 in byte 2.
            index = static_cast<std::uint16_t>((index << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1));
        }
        indexes[w] = index;
        length += words[index].size();
    }
    bits.wipe();

    SecretBytes phrase(length);
    std::size_t position = 0;
    for (std::size_t w = 0; w < wordCount; ++w) {
        if (w > 0) phrase[position++] = ' ';
        const std::string& word = words[indexes[w]];
        std::copy(word.begin(), word.end(), phrase.data() + position);
        position += word.size();
    }
    wipeBytes(indexes.data(), sizeof(indexes));
    return phrase;
}

// Reverses encode() and accepts only its exact form: lower case letters and single spaces. Nothing
// is trimmed or folded, so a capital letter or a line break is refused as nonCanonicalPhrase.
SecretBytes decode(std::string_view phrase) {
    if (!std::all_of(phrase.begin(), phrase.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; })) {
        throw RecoveryMnemonicError(RecoveryMnemonicError::Case::nonCanonicalPhrase);
    }
    // Split at every space, keeping empty pieces, so a doubled or edge space is still counted.
    if (static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) != wordCount - 1) {
        throw RecoveryMnemonicError(RecoveryMnemonicError::Case::nonCanonicalPhrase);
    }
    // Loaded after the form checks, so a malformed phrase gets its own error even when the list is
    // unusable.
    const LoadedWordlist& list = validWordlist();

    std::array<std::uint16_t, wordCount> indexes{};
    std::size_t start = 0;
    for (std::size_t w = 0; w < wordCount; ++w) {
        std::size_t end = phrase.find(' ', start);
        if (end == std::string_view::npos) end = phrase.size();
        // An empty piece, left by a doubled or edge space when the total is still 23, matches no
        // entry and ends as unknownWord.
        const auto found = list.indexByWord.find(phrase.substr(start, end - start));
        if (found == list.indexByWord.end()) {
            wipeBytes(indexes.data(), sizeof(indexes));
            throw RecoveryMnemonicError(RecoveryMnemonicError::Case::unknownWord);
        }
        indexes[w] = found->second;
        start = end + 1;
    }

    SecretBytes bits(entropyByteCount + 1);
    for (std::size_t w = 0; w < wordCount; ++w) {
        for (std::size_t b = 0; b < bitsPerWord; ++b) {
            // Only one bits are written, so the buffer has to start as zeros. Index 5 as word 1
            // has its ones at b = 8 and 10, which are bits 19 and 21: masks 0x10 and 0x04 in byte
            // 2.
            if ((indexes[w] >> (bitsPerWord - 1 - b)) & 1) {
                const std::size_t bit = w * bitsPerWord + b;
                bits[bit / 8] = static_cast<std::uint8_t>(bits[bit / 8] | (0x80 >> (bit % 8)));
            }
        }
    }
    wipeBytes(indexes.data(), sizeof(indexes));

    SecretBytes root(bits.data(), entropyByteCount);
    Sha256Digest hash = Sha256::hash(root.exposedView());
    // Eight checksum bits catch most mistakes but not all: about one in 256 random choices of
    // listed words passes.
    const bool checksumMatches = hash[0] == bits[entropyByteCount];
    wipeBytes(hash.data(), hash.size());
    bits.wipe();
    // The comparison is kept in a flag so that the hash and the bits are wiped on both paths,
    // before the throw as well as before the return.
    if (!checksumMatches) {
        root.wipe();
        throw RecoveryMnemonicError(RecoveryMnemonicError::Case::checksum);
    }
    return root;
}

// The reference stays valid for the life of the process; an unusable list throws instead of giving
// an empty one.
const std::vector<std::string>& wordlist() { return validWordlist().words; }

}  // namespace RecoveryMnemonic

}  // namespace vantle
