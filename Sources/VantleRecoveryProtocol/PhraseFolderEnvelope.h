#pragma once

// The phrase-folder container: one file that holds an encrypted folder tree. A canonical JSON
// header says how to get the 32-byte data key back and carries the folder's manifest sealed under
// that key; the bytes of every file follow in chunk records of at most 1 MiB, each sealed with
// AES-256-GCM under the data key and bound to the header. This file holds what both header
// versions share (fixed values, error, manifest, chunk records) and the version 1 header, whose
// data key is wrapped under a key derived from a single phrase root. Everything is computation on
// bytes in memory: keys, salts and nonces come from the caller.

#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"
#include "VantleDocuments/StrictJSON.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

namespace PhraseFolderProfile {
inline constexpr std::string_view schema = "vantle.phrase-folder.v1";
inline constexpr std::string_view manifestSchema = "vantle.phrase-folder.manifest.v1";
inline constexpr std::string_view algorithm = "VTPF1-HKDF-SHA256-AES-256-GCM-CHUNKED";
inline constexpr std::string_view schemaVersion2 = "vantle.phrase-folder.v2";
inline constexpr std::string_view algorithmVersion2 = "VTPF2-ECDH-P256-HKDF-SHA256-AES-256-GCM-CHUNKED";
inline constexpr std::size_t maximumRecipients = 64;
// "VTPHRF1" and one zero byte.
inline constexpr std::array<std::uint8_t, 8> magic = {'V', 'T', 'P', 'H', 'R', 'F', '1', 0};
// "VTPHEND1", no zero byte.
inline constexpr std::array<std::uint8_t, 8> trailer = {'V', 'T', 'P', 'H', 'E', 'N', 'D', '1'};
inline constexpr std::int64_t chunkSize = 1048576;
inline constexpr std::int64_t maximumHeaderBytes = 16777216;
inline constexpr std::int64_t maximumEntries = 1000000;
inline constexpr std::int64_t maximumPlaintextBytes = 9007199254740991;  // 2^53 - 1
inline constexpr std::int64_t maximumFileBytes = 4503599626321920;       // (2^32 - 1) * chunkSize

// "archive_" followed by 32 lower-case hex digits, 40 bytes in all.
bool validArchiveID(std::string_view text) noexcept;
}  // namespace PhraseFolderProfile

// wrongDataKey is raised only by a version 2 rewrap handed a data key that does not open the
// header it is asked to rewrap.
enum class PhraseFolderContractErrorCase { invalidDocument, invalidRoot, wrongDomain, authenticationFailed, notARecipient, wrongDataKey };

class PhraseFolderContractError : public CaseError<PhraseFolderContractErrorCase> {
public:
    explicit PhraseFolderContractError(Case c);
    bool operator==(const PhraseFolderContractError& other) const noexcept { return equals(other); }
};

enum class PhraseFolderEntryKind { directory, file };

constexpr auto enumNames(PhraseFolderEntryKind) {
    return std::to_array<EnumName<PhraseFolderEntryKind>>({
        {PhraseFolderEntryKind::directory, "directory"},
        {PhraseFolderEntryKind::file, "file"},
    });
}

class PhraseFolderManifest;

// One directory or file of the folder, named by its path relative to the folder's root.
class PhraseFolderManifestEntry {
public:
    // Throws PhraseFolderContractError(invalidDocument) unless: index 0 to 999999, the path passes
    // the relative-path rule, size 0 to maximumFileBytes, mode 0 to 511, a directory has size 0.
    PhraseFolderManifestEntry(std::int64_t index, std::string path, PhraseFolderEntryKind kind, std::int64_t size, std::int64_t mode);

    std::int64_t index() const noexcept { return index_; }
    const std::string& path() const noexcept { return path_; }
    PhraseFolderEntryKind kind() const noexcept { return kind_; }
    std::int64_t size() const noexcept { return size_; }
    std::int64_t mode() const noexcept { return mode_; }

    // Chunk records of this entry: ((size - 1) div chunkSize) + 1 for a file with bytes, else 0.
    std::int64_t chunkCount() const noexcept;

    bool operator==(const PhraseFolderManifestEntry& other) const = default;

private:
    friend class PhraseFolderManifest;

    StrictJSONValue json() const;
    // 1 to 16384 bytes of UTF-8; no leading or trailing "/"; no Cc or Cf scalar; no empty, "."
    // or ".." piece between slashes.
    static bool validRelativePath(std::string_view path);
    static PhraseFolderManifestEntry decode(const StrictJSONValue& value);

    std::int64_t index_;
    std::string path_;
    PhraseFolderEntryKind kind_;
    std::int64_t size_;
    std::int64_t mode_;
};

// Every directory and file under the folder, in ascending byte order of their paths.
class PhraseFolderManifest {
public:
    // Throws PhraseFolderContractError(invalidDocument) unless the archive id is valid, the root
    // mode is 0 to 511, there are at most 1000000 entries, entry i has index i, no two paths are
    // canonically equivalent, the paths ascend by their UTF-8 bytes and the sizes add up to at
    // most maximumPlaintextBytes. An empty list is valid.
    PhraseFolderManifest(std::string archiveId, std::int64_t rootMode, std::vector<PhraseFolderManifestEntry> entries);

    const std::string& archiveId() const noexcept { return archiveId_; }
    std::int64_t rootMode() const noexcept { return rootMode_; }
    const std::vector<PhraseFolderManifestEntry>& entries() const noexcept { return entries_; }

    std::int64_t fileCount() const noexcept;
    std::int64_t directoryCount() const noexcept;
    std::int64_t plaintextBytes() const noexcept;

    Bytes canonicalData() const;
    // Parse errors and RecoveryContractError "The strict JSON document is not in canonical form"
    // pass through; every fault of shape or rule is PhraseFolderContractError(invalidDocument).
    static PhraseFolderManifest decodeCanonical(ByteView bytes);

    bool operator==(const PhraseFolderManifest& other) const = default;

private:
    // True when a's UTF-8 bytes sort before b's; a proper prefix sorts first.
    static bool utf8Less(std::string_view a, std::string_view b) noexcept;

    std::string archiveId_;
    std::int64_t rootMode_;
    std::vector<PhraseFolderManifestEntry> entries_;
};

// The version 1 header: the data key wrapped under a key-encryption key that HKDF-SHA256 derives
// from one phrase root, and the manifest sealed under the data key.
class PhraseFolderHeader {
public:
    // Throws PhraseFolderContractError(invalidDocument) for a bad archive id, a root key id not of
    // the digest form, or a salt that is not 32 bytes with one byte not zero.
    PhraseFolderHeader(std::string archiveId, PhraseRootDomain domain, std::string rootKeyId, Bytes kekSalt, AeadBox wrappedDEK,
                       AeadBox manifestBox);

    const std::string& archiveId() const noexcept { return archiveId_; }
    const PhraseRootDomain& domain() const noexcept { return domain_; }
    const std::string& rootKeyId() const noexcept { return rootKeyId_; }
    const Bytes& kekSalt() const noexcept { return kekSalt_; }
    const AeadBox& wrappedDEK() const noexcept { return wrappedDEK_; }
    const AeadBox& manifestBox() const noexcept { return manifestBox_; }

    // The header as stored in the container.
    Bytes canonicalData() const;
    // Parse errors and the canonical-form error pass through; a domain that decode(kind,
    // identifier) refuses is PhraseRootDomainError(invalidProject); everything else is
    // PhraseFolderContractError(invalidDocument).
    static PhraseFolderHeader decodeCanonical(ByteView bytes);

    bool operator==(const PhraseFolderHeader& other) const = default;

private:
    std::string archiveId_;
    PhraseRootDomain domain_;
    std::string rootKeyId_;
    Bytes kekSalt_;
    AeadBox wrappedDEK_;
    AeadBox manifestBox_;
};

// What opening a header of either version gives back. The data key belongs to the caller.
struct PhraseFolderOpened {
    SecretBytes dek;
    PhraseFolderManifest manifest;
};

namespace PhraseFolderCrypto {

// The digest text of a 32-byte phrase root. Throws PhraseFolderContractError(invalidRoot).
std::string rootKeyId(ByteView phraseRoot);

// HKDF-SHA256 of the root with the header's salt and an info text naming the domain and the
// archive; 32 bytes. Throws PhraseFolderContractError(invalidRoot).
SecretBytes keyEncryptionKey(ByteView phraseRoot, const PhraseFolderHeader& header);

// Wraps the data key under the root's key-encryption key and seals the manifest under the data
// key. Throws PhraseFolderContractError(invalidDocument), or RecoveryVaultError "Recovery AEAD
// nonce or tag length is invalid" for a nonce that is not 12 bytes.
PhraseFolderHeader makeHeader(const PhraseRootDomain& domain, ByteView phraseRoot, std::string_view archiveId, ByteView kekSalt,
                              ByteView dek, ByteView dekNonce, const PhraseFolderManifest& manifest, ByteView manifestNonce);

// Unwraps the data key and opens the manifest. Throws PhraseFolderContractError: wrongDomain,
// invalidRoot, authenticationFailed, invalidDocument.
PhraseFolderOpened open(const PhraseFolderHeader& header, const PhraseRootDomain& expectedDomain, ByteView phraseRoot);

// The additional data of one version 1 chunk record. Throws PhraseFolderContractError
// (invalidDocument) for a bad digest text, entry index, chunk index or length.
Bytes chunkAAD(std::string_view headerDigest, std::int64_t entryIndex, std::int64_t chunkIndex, std::int64_t plaintextLength);

}  // namespace PhraseFolderCrypto

// One chunk record of the container body, for both header versions: entry index, chunk index and
// plaintext length (4 bytes each, big-endian), the 12-byte nonce, the ciphertext and the 16-byte
// tag. The caller supplies the chunk additional data of its header's version.
namespace PhraseFolderChunkRecord {

inline constexpr std::size_t prefixBytes = 12;
inline constexpr std::size_t nonceBytes = 12;
inline constexpr std::size_t tagBytes = 16;

// The size of the record of a chunk of n plaintext bytes.
constexpr std::size_t recordBytes(std::size_t plaintextLength) noexcept { return prefixBytes + nonceBytes + plaintextLength + tagBytes; }

// Writes the record of one chunk into `record`, which must hold exactly recordBytes(plaintext
// size) bytes; nothing is allocated. Throws PhraseFolderContractError(invalidDocument) for an
// index or length out of range, a wrong record size, a data key that is not 32 bytes or a nonce
// that is not 12 bytes.
void seal(std::uint8_t* record, std::size_t recordSize, std::int64_t entryIndex, std::int64_t chunkIndex, ByteView plaintext, ByteView dek,
          ByteView nonce, ByteView additionalData);

// Opens one record into `plaintext` (its length bytes). The record must be exactly
// recordBytes(plaintextLength) bytes (else invalidDocument) and name the expected entry index,
// chunk index and length; any difference there, or a failed tag, is
// PhraseFolderContractError(authenticationFailed), and no plaintext is left in the buffer.
void open(std::uint8_t* plaintext, ByteView record, std::int64_t entryIndex, std::int64_t chunkIndex, std::int64_t plaintextLength,
          ByteView dek, ByteView additionalData);

}  // namespace PhraseFolderChunkRecord

}  // namespace vantle
