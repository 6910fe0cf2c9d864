/*
 * Builds, parses, opens and rewraps the version 2 phrase-folder header, in which one data key is
 * wrapped once per recipient and the manifest is sealed under that key. Making a header sorts the
 * recipients by key id, seals the manifest, and wraps the key with additional data that covers the
 * sealed box and the sorted ids. Opening rebuilds that additional data from the header's own
 * fields, so both directions must yield the same canonical JSON bytes. Rewrapping replaces the
 * wraps and keeps the manifest box, which leaves the body binding for the chunk records unchanged.
 * A header of either version is decoded by reading its schema text first.
 */
#include "VantleRecoveryProtocol/PhraseFolderRecipientEnvelope.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantleRecoveryProtocol/PhraseFolderDocument.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace vantle {

namespace {

using Case = PhraseFolderContractError::Case;
using namespace PhraseFolderDocument;

// The members that every version 2 document shares.
StrictJSONValue::Object baseMembers(std::string_view archiveId, const PhraseRootDomain& domain) {
    // These five members go into both additional data texts, the stored header and the body
    // binding, so a change to one of them changes what existing containers authenticate against.
    // Where the result is not the stored header, the caller adds a purpose text that keeps the
    // documents distinct.
    StrictJSONValue::Object object;
    object.emplace("algorithmProfile", PhraseFolderProfile::algorithmVersion2);
    object.emplace("archiveId", archiveId);
    object.emplace("chunkSize", PhraseFolderProfile::chunkSize);
    object.emplace("domain", domain.json());
    object.emplace("schemaVersion", PhraseFolderProfile::schemaVersion2);
    return object;
}

// Leaves the recipients out on purpose: rewrap can then keep the sealed manifest box while the
// recipient list changes. Sealing and opening must pass the same archive id and domain, or the tag
// does not verify.
Bytes manifestAAD(std::string_view archiveId, const PhraseRootDomain& domain) {
    StrictJSONValue::Object object = baseMembers(archiveId, domain);
    object.emplace("purpose", "phrase-folder-manifest");
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Binds each wrap to the archive, the domain, the sealed manifest and the full recipient list.
Bytes wrapAAD(std::string_view archiveId, const PhraseRootDomain& domain, const std::vector<std::string>& recipientKeyIds,
              const AeadBox& manifestBox) {
    // The ids must be in the order in which the header stores its wraps. Because the whole list is
    // covered, going from recipients A, B to A, B, C means new wraps for A and B too, not just one
    // more for C.
    StrictJSONValue::Array keyIds(recipientKeyIds.begin(), recipientKeyIds.end());
    StrictJSONValue::Object object = baseMembers(archiveId, domain);
    object.emplace("manifest", RecoveryVaultCrypto::boxJSON(manifestBox));
    object.emplace("purpose", "phrase-folder-dek-wrap");
    object.emplace("recipientKeyIds", std::move(keyIds));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// The recipients in ascending byte order of their key ids (a stable sort of a copy).
std::vector<const RecipientPublicKey*> sortedByKeyId(const std::vector<RecipientPublicKey>& recipients) {
    // The pointers refer into the caller's vector, which must outlive the result and must not be
    // resized while it is in use.
    std::vector<const RecipientPublicKey*> sorted;
    sorted.reserve(recipients.size());
    for (const RecipientPublicKey& recipient : recipients) sorted.push_back(&recipient);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RecipientPublicKey* a, const RecipientPublicKey* b) { return a->keyId() < b->keyId(); });
    return sorted;
}

// The checks that making a header and rewrapping share, in their order.
void checkWrapInputs(const std::vector<const RecipientPublicKey*>& sorted, const std::vector<SecretBytes>& ephemeralSeeds,
                     const std::vector<Bytes>& wrapNonces) {
    // Expects a list already sorted by key id. The two size checks matter because wrapToAll
    // indexes the seeds and nonces by recipient position without checking again.
    const std::size_t n = sorted.size();
    if (n == 0 || n > PhraseFolderProfile::maximumRecipients) fail(Case::invalidDocument);
    if (ephemeralSeeds.size() != n || wrapNonces.size() != n) fail(Case::invalidDocument);
    // Sorting has put equal ids side by side, so comparing neighbours finds every duplicate: b, a,
    // b sorts to a, b, b and fails at i = 2.
    for (std::size_t i = 1; i < n; ++i) {
        if (sorted[i - 1]->keyId() == sorted[i]->keyId()) fail(Case::invalidDocument);
    }
}

std::vector<std::string> keyIdsOf(const std::vector<const RecipientPublicKey*>& sorted) {
    std::vector<std::string> keyIds;
    keyIds.reserve(sorted.size());
    for (const RecipientPublicKey* recipient : sorted) keyIds.push_back(recipient->keyId());
    return keyIds;
}

// Seed i and nonce i belong to position i of the sorted list, not of the caller's list: for
// recipients given as B, A, seed 0 is used for A. Call checkWrapInputs first. The wraps come out
// in sorted order, as the header constructor demands.
std::vector<RecipientWrap> wrapToAll(ByteView dek, const std::vector<const RecipientPublicKey*>& sorted,
                                     const std::vector<SecretBytes>& ephemeralSeeds, const std::vector<Bytes>& wrapNonces,
                                     ByteView additionalData) {
    std::vector<RecipientWrap> wraps;
    wraps.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        wraps.push_back(RecipientKeyCrypto::wrap(dek, *sorted[i], ephemeralSeeds[i].exposedView(), wrapNonces[i], additionalData));
    }
    return wraps;
}

}  // namespace

// PhraseFolderRecipientHeader

PhraseFolderRecipientHeader::PhraseFolderRecipientHeader(std::string archiveId, PhraseRootDomain domain,
                                                         std::vector<RecipientWrap> recipients, AeadBox manifestBox)
    : archiveId_(std::move(archiveId)), domain_(std::move(domain)), recipients_(std::move(recipients)),
      manifestBox_(std::move(manifestBox)) {
    // The checks read the members, since the parameters have already been moved from.
    if (!PhraseFolderProfile::validArchiveID(archiveId_)) fail(Case::invalidDocument);
    if (recipients_.empty() || recipients_.size() > PhraseFolderProfile::maximumRecipients) fail(Case::invalidDocument);
    // Strictly ascending ids rule out duplicates as well as wrong order, so a given set of
    // recipients has a single valid order in the header.
    for (std::size_t i = 1; i < recipients_.size(); ++i) {
        if (!(recipients_[i - 1].recipientKeyId() < recipients_[i].recipientKeyId())) fail(Case::invalidDocument);
    }
}

// Keeps the stored order, because open feeds this list to wrapAAD, where another order would give
// different additional data.
std::vector<std::string> PhraseFolderRecipientHeader::recipientKeyIds() const {
    std::vector<std::string> keyIds;
    keyIds.reserve(recipients_.size());
    for (const RecipientWrap& wrap : recipients_) keyIds.push_back(wrap.recipientKeyId());
    return keyIds;
}

// Writes the seven members that decodeCanonical requires, no more and no fewer: the five shared
// ones, the manifest and the recipients.
Bytes PhraseFolderRecipientHeader::canonicalData() const {
    StrictJSONValue::Array recipients;
    recipients.reserve(recipients_.size());
    for (const RecipientWrap& wrap : recipients_) recipients.push_back(wrap.json());
    StrictJSONValue::Object object = baseMembers(archiveId_, domain_);
    object.emplace("manifest", RecoveryVaultCrypto::boxJSON(manifestBox_));
    object.emplace("recipients", std::move(recipients));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Digests the header without its recipients, so adding or removing one leaves the value as it was
// and the chunk records need not be sealed again. The sealed manifest is included, which ties the
// chunks to that one box.
std::string PhraseFolderRecipientHeader::bodyBinding() const {
    StrictJSONValue::Object object = baseMembers(archiveId_, domain_);
    object.emplace("manifest", RecoveryVaultCrypto::boxJSON(manifestBox_));
    object.emplace("purpose", "phrase-folder-body");
    return RecoveryVaultCrypto::digest(RecoveryJSON::canonicalData(StrictJSONValue(std::move(object))));
}

// The order of the steps decides which error a document with several faults reports. A refused
// domain is raised after the checks on shape, recipients and manifest box, but before the
// constructor's checks on the archive id's form and the recipient order.
PhraseFolderRecipientHeader PhraseFolderRecipientHeader::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = RecoveryJSON::parseCanonical(bytes, PhraseFolderProfile::maximumHeaderBytes);
    const StrictJSONValue::Object* object = value.object();
    // With the exact key set established, the later lookups can dereference the result of member
    // without a null check.
    if (object == nullptr ||
        !hasExactlyKeys(*object, {"algorithmProfile", "archiveId", "chunkSize", "domain", "manifest", "recipients", "schemaVersion"})) {
        fail(Case::invalidDocument);
    }
    const StrictJSONText* schemaVersion = textMember(*object, "schemaVersion");
    const StrictJSONText* algorithmProfile = textMember(*object, "algorithmProfile");
    // An empty optional compares unequal to the expected size, so the one comparison below refuses
    // both a member that yields no integer and a wrong number.
    const std::optional<std::int64_t> chunkSize = member(*object, "chunkSize")->integer();
    const StrictJSONText* archiveId = textMember(*object, "archiveId");
    if (schemaVersion == nullptr || *schemaVersion != PhraseFolderProfile::schemaVersion2 || algorithmProfile == nullptr ||
        *algorithmProfile != PhraseFolderProfile::algorithmVersion2 || chunkSize != PhraseFolderProfile::chunkSize ||
        archiveId == nullptr) {
        fail(Case::invalidDocument);
    }

    const DomainTexts domainMembers = domainTexts(*object);

    // The upper limit is applied before space is reserved or a wrap is decoded: 64 recipients
    // pass, 65 do not. An empty list passes here and is refused by the constructor.
    const StrictJSONValue::Array* recipientValues = member(*object, "recipients")->array();
    if (recipientValues == nullptr || recipientValues->size() > PhraseFolderProfile::maximumRecipients) {
        fail(Case::invalidDocument);
    }
    std::vector<RecipientWrap> recipients;
    recipients.reserve(recipientValues->size());
    for (const StrictJSONValue& recipientValue : *recipientValues) {
        // Turns a malformed wrap into the header's own document error, so callers of this decoder
        // need not handle RecipientKeyError.
        try {
            recipients.push_back(RecipientWrap::decode(&recipientValue));
        } catch (const RecipientKeyError&) {
            fail(Case::invalidDocument);
        }
    }

    AeadBox manifestBox = decodeBox(member(*object, "manifest"), true);

    // A refused domain keeps its own error, so the caller can tell a foreign project name apart.
    PhraseRootDomain domain = PhraseRootDomain::decode(domainMembers.kind, domainMembers.identifier);

    return PhraseFolderRecipientHeader(*archiveId, std::move(domain), std::move(recipients), std::move(manifestBox));
}

// PhraseFolderAnyHeader

const std::string& PhraseFolderAnyHeader::archiveId() const noexcept {
    // The explicit return type is needed: without it the lambda would return a copy of the string,
    // and this method would hand out a reference to a temporary. The same holds for domain below.
    return std::visit([](const auto& header) -> const std::string& { return header.archiveId(); }, header_);
}

const PhraseRootDomain& PhraseFolderAnyHeader::domain() const noexcept {
    return std::visit([](const auto& header) -> const PhraseRootDomain& { return header.domain(); }, header_);
}

// Within this class Case is the class's own enum and hides the alias at the top of the file, which
// is why decodeCanonical below spells out PhraseFolderContractError::Case.
std::string_view PhraseFolderAnyHeader::schemaVersion() const noexcept {
    return kind() == Case::singleRecipient ? PhraseFolderProfile::schema : PhraseFolderProfile::schemaVersion2;
}

// Parses once just to read the schema text, then gives the original bytes to the chosen decoder,
// which parses them again and applies all its own checks. Errors from that decoder pass through
// unchanged.
PhraseFolderAnyHeader PhraseFolderAnyHeader::decodeCanonical(ByteView bytes) {
    std::optional<StrictJSONValue> value;
    try {
        value = RecoveryJSON::parseCanonical(bytes, PhraseFolderProfile::maximumHeaderBytes);
    } catch (const RecoveryContractError&) {
        fail(PhraseFolderContractError::Case::invalidDocument);
    }
    const StrictJSONValue::Object* object = value->object();
    // A document that is not an object ends up as a null text here, so the next check refuses it
    // too.
    const StrictJSONText* schemaVersion = object == nullptr ? nullptr : textMember(*object, "schemaVersion");
    if (schemaVersion == nullptr) fail(PhraseFolderContractError::Case::invalidDocument);
    if (*schemaVersion == PhraseFolderProfile::schema) {
        return PhraseFolderAnyHeader(PhraseFolderHeader::decodeCanonical(bytes));
    }
    if (*schemaVersion == PhraseFolderProfile::schemaVersion2) {
        return PhraseFolderAnyHeader(PhraseFolderRecipientHeader::decodeCanonical(bytes));
    }
    fail(PhraseFolderContractError::Case::invalidDocument);
}

// PhraseFolderRecipientCrypto

PhraseFolderRecipientHeader PhraseFolderRecipientCrypto::makeHeader(const PhraseRootDomain& domain, std::string_view archiveId,
                                                                    const std::vector<RecipientPublicKey>& recipients,
                                                                    const std::vector<SecretBytes>& ephemeralSeeds,
                                                                    const std::vector<Bytes>& wrapNonces, ByteView dek,
                                                                    const PhraseFolderManifest& manifest, ByteView manifestNonce) {
    const std::vector<const RecipientPublicKey*> sorted = sortedByKeyId(recipients);
    // The manifest carries its own archive id, which must equal the one written into the header,
    // since the header's id is also what open passes on when it opens the manifest.
    if (dek.size() != keyByteCount || manifest.archiveId() != archiveId) fail(Case::invalidDocument);
    checkWrapInputs(sorted, ephemeralSeeds, wrapNonces);

    // The manifest has to be sealed before any wrapping, because the additional data of the wraps
    // contains the finished box.
    AeadBox manifestBox = RecoveryVaultCrypto::seal(manifest.canonicalData(), dek, manifestNonce, manifestAAD(archiveId, domain));
    const Bytes additionalData = wrapAAD(archiveId, domain, keyIdsOf(sorted), manifestBox);
    std::vector<RecipientWrap> wraps = wrapToAll(dek, sorted, ephemeralSeeds, wrapNonces, additionalData);
    // The form of the archive id is checked only here, by the constructor, after the sealing and
    // wrapping are done.
    return PhraseFolderRecipientHeader(std::string(archiveId), domain, std::move(wraps), std::move(manifestBox));
}

PhraseFolderOpened PhraseFolderRecipientCrypto::open(const PhraseFolderRecipientHeader& header, const PhraseRootDomain& expectedDomain,
                                                     ByteView phraseRoot) {
    // Compared before any key work, so a header from another domain reports wrongDomain even when
    // the root has the wrong length too.
    if (header.domain() != expectedDomain) fail(Case::wrongDomain);
    if (phraseRoot.size() != keyByteCount) fail(Case::invalidRoot);

    const Bytes additionalData = wrapAAD(header.archiveId(), header.domain(), header.recipientKeyIds(), header.manifestBox());
    SecretBytes dek;
    // Only notARecipient keeps its own case, which lets a caller tell a root without a wrap from a
    // failed unwrap. Other errors from the unwrap become authenticationFailed.
    try {
        dek = RecipientKeyCrypto::unwrap(header.recipients(), phraseRoot, additionalData);
    } catch (const RecipientKeyError& error) {
        if (error.kind() == RecipientKeyError::Case::notARecipient) fail(Case::notARecipient);
        fail(Case::authenticationFailed);
    } catch (const Error&) {
        fail(Case::authenticationFailed);
    }
    if (dek.size() != keyByteCount) fail(Case::invalidDocument);

    // dek is SecretBytes: any failure below wipes it on the way out.
    try {
        PhraseFolderManifest manifest =
            openManifest(header.manifestBox(), dek.exposedView(), manifestAAD(header.archiveId(), header.domain()), header.archiveId());
        // The key is moved out only after the manifest has opened, so a caller never receives a
        // key without its manifest.
        return PhraseFolderOpened{std::move(dek), std::move(manifest)};
    } catch (const PhraseFolderContractError&) {
        // Passed on as it is, so that a specific case such as invalidDocument is not replaced by
        // authenticationFailed in the handler below.
        throw;
    } catch (const Error&) {
        fail(Case::authenticationFailed);
    }
}

PhraseFolderRecipientHeader PhraseFolderRecipientCrypto::rewrap(const PhraseFolderRecipientHeader& header, ByteView dek,
                                                                const std::vector<RecipientPublicKey>& recipients,
                                                                const std::vector<SecretBytes>& ephemeralSeeds,
                                                                const std::vector<Bytes>& wrapNonces) {
    // Takes the data key itself rather than a phrase root, so the caller must already have it, for
    // example from open. As in makeHeader, seeds and nonces are matched to the sorted recipients.
    const std::vector<const RecipientPublicKey*> sorted = sortedByKeyId(recipients);
    if (dek.size() != keyByteCount) fail(Case::invalidDocument);
    checkWrapInputs(sorted, ephemeralSeeds, wrapNonces);

    // Wrapping a key that does not open the sealed manifest would lock every recipient out of
    // the folder for good, so the key must prove itself on the header first.
    try {
        (void)RecoveryVaultCrypto::open(header.manifestBox(), dek, manifestAAD(header.archiveId(), header.domain()));
    } catch (const Error&) {
        fail(Case::wrongDataKey);
    }

    // Combines the new recipient ids with the old manifest box, which is why none of the old wraps
    // can be carried over.
    const Bytes additionalData = wrapAAD(header.archiveId(), header.domain(), keyIdsOf(sorted), header.manifestBox());
    std::vector<RecipientWrap> wraps = wrapToAll(dek, sorted, ephemeralSeeds, wrapNonces, additionalData);
    // Archive id, domain and manifest box are copied unchanged, so bodyBinding gives the same text
    // as before and existing chunk records still match. The data key stays the same as well.
    return PhraseFolderRecipientHeader(header.archiveId(), header.domain(), std::move(wraps), header.manifestBox());
}

Bytes PhraseFolderRecipientCrypto::chunkAAD(std::string_view bodyBinding, std::int64_t entryIndex, std::int64_t chunkIndex,
                                            std::int64_t plaintextLength) {
    // Binds a chunk to the body binding where version 1 uses the header digest, as a digest over
    // the whole header would change with each rewrap. The separate label keeps version 2 chunk
    // data distinct.
    return PhraseFolderDocument::chunkAAD("bodyBinding", bodyBinding, "vantle.phrase-folder.chunk-aad.v2", entryIndex, chunkIndex,
                                          plaintextLength);
}

}  // namespace vantle
