#pragma once

// The version 2 phrase-folder header: the folder's 32-byte data key wrapped to 1 to 64 recipient
// public keys, so that the phrase root of any recipient opens the folder. The body's chunks are
// bound to the header without its recipient list, so the list can be replaced (rewrapped) while
// the body stays byte for byte as it was. Seeds, nonces and the data key come from the caller.

#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Crypto/SecretBytes.h"
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantleRecoveryProtocol/PhraseRootDomain.h"
#include "VantleRecoveryProtocol/RecipientKey.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle {

class PhraseFolderRecipientHeader {
public:
    // Throws PhraseFolderContractError(invalidDocument) unless the archive id is valid and there
    // are 1 to 64 recipients in strictly ascending byte order of their key ids.
    PhraseFolderRecipientHeader(std::string archiveId, PhraseRootDomain domain, std::vector<RecipientWrap> recipients, AeadBox manifestBox);

    const std::string& archiveId() const noexcept { return archiveId_; }
    const PhraseRootDomain& domain() const noexcept { return domain_; }
    const std::vector<RecipientWrap>& recipients() const noexcept { return recipients_; }
    const AeadBox& manifestBox() const noexcept { return manifestBox_; }

    // The recipients' key ids, in list order.
    std::vector<std::string> recipientKeyIds() const;

    // The header as stored in the container.
    Bytes canonicalData() const;

    // The digest text of the body-binding document (archive, domain, sealed manifest; no
    // recipients), to which every chunk is bound. A rewrap keeps it.
    std::string bodyBinding() const;

    // Parse errors and RecoveryContractError "The strict JSON document is not in canonical form"
    // pass through; a refused domain is PhraseRootDomainError(invalidProject); everything else is
    // PhraseFolderContractError(invalidDocument).
    static PhraseFolderRecipientHeader decodeCanonical(ByteView bytes);

    bool operator==(const PhraseFolderRecipientHeader& other) const = default;

private:
    std::string archiveId_;
    PhraseRootDomain domain_;
    std::vector<RecipientWrap> recipients_;
    AeadBox manifestBox_;
};

// A header of either version, as read from a container.
class PhraseFolderAnyHeader {
public:
    enum class Case { singleRecipient, multiRecipient };

    explicit PhraseFolderAnyHeader(PhraseFolderHeader header) : header_(std::move(header)) {}
    explicit PhraseFolderAnyHeader(PhraseFolderRecipientHeader header) : header_(std::move(header)) {}

    Case kind() const noexcept { return header_.index() == 0 ? Case::singleRecipient : Case::multiRecipient; }
    // The payload of the case, or nullptr for the other case.
    const PhraseFolderHeader* singleRecipient() const noexcept { return std::get_if<PhraseFolderHeader>(&header_); }
    const PhraseFolderRecipientHeader* multiRecipient() const noexcept { return std::get_if<PhraseFolderRecipientHeader>(&header_); }

    const std::string& archiveId() const noexcept;
    const PhraseRootDomain& domain() const noexcept;
    // "vantle.phrase-folder.v1" or "vantle.phrase-folder.v2".
    std::string_view schemaVersion() const noexcept;

    // Reads header bytes of either version. Unreadable or non-canonical bytes, no string
    // "schemaVersion", or another schema are PhraseFolderContractError(invalidDocument); the
    // errors of the version's own decoder pass through unchanged.
    static PhraseFolderAnyHeader decodeCanonical(ByteView bytes);

    bool operator==(const PhraseFolderAnyHeader& other) const = default;

private:
    std::variant<PhraseFolderHeader, PhraseFolderRecipientHeader> header_;
};

namespace PhraseFolderRecipientCrypto {

// Seals the manifest under the data key and wraps the data key to every recipient. The recipients
// are sorted by key id first; seed i and nonce i go with sorted recipient i. The seeds are key
// material: with a seed and a recipient's public key anyone could unwrap the data key. Throws
// PhraseFolderContractError(invalidDocument), and passes the errors of the wraps on unchanged.
PhraseFolderRecipientHeader makeHeader(const PhraseRootDomain& domain, std::string_view archiveId,
                                       const std::vector<RecipientPublicKey>& recipients, const std::vector<SecretBytes>& ephemeralSeeds,
                                       const std::vector<Bytes>& wrapNonces, ByteView dek, const PhraseFolderManifest& manifest,
                                       ByteView manifestNonce);

// Unwraps the data key with a recipient's phrase root and opens the manifest. Throws
// PhraseFolderContractError: wrongDomain, invalidRoot, notARecipient, authenticationFailed,
// invalidDocument.
PhraseFolderOpened open(const PhraseFolderRecipientHeader& header, const PhraseRootDomain& expectedDomain, ByteView phraseRoot);

// A header with the same archive, domain and sealed manifest and the data key wrapped to a new
// list of recipients. The data key must open the header's sealed manifest, else
// PhraseFolderContractError(wrongDataKey): a wrong key would leave the folder unopenable for
// every recipient. Other refusals as makeHeader.
PhraseFolderRecipientHeader rewrap(const PhraseFolderRecipientHeader& header, ByteView dek,
                                   const std::vector<RecipientPublicKey>& recipients, const std::vector<SecretBytes>& ephemeralSeeds,
                                   const std::vector<Bytes>& wrapNonces);

// The additional data of one version 2 chunk record. Throws PhraseFolderContractError
// (invalidDocument) for a bad body binding, entry index, chunk index or length.
Bytes chunkAAD(std::string_view bodyBinding, std::int64_t entryIndex, std::int64_t chunkIndex, std::int64_t plaintextLength);

}  // namespace PhraseFolderRecipientCrypto

}  // namespace vantle
