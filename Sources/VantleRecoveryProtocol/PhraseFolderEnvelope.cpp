/*
 * Builds, reads, seals and opens version 1 encrypted folders. A phrase root and the header's salt,
 * domain and archive id yield a key-encryption key; that key unwraps the data key, and the data
 * key opens the manifest and the chunk records. Each layer is sealed with additional data naming
 * its context, so the wrap has to be made before the manifest box that refers to it. Manifest,
 * entry and header constructors enforce the format's limits, and decoding ends in those same
 * constructors, so built and parsed objects obey the same rules.
 */
#include "VantleRecoveryProtocol/PhraseFolderEnvelope.h"
#include "VantlePlatform/Crypto/Base64.h"

#include "VantleRecoveryProtocol/RecoveryJSON.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleRecoveryProtocol/PhraseFolderDocument.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <unordered_set>
#include <utility>

namespace vantle {

namespace {

using Case = PhraseFolderContractError::Case;
using namespace PhraseFolderDocument;
constexpr std::size_t saltByteCount = 32;
// 511 is 2^9 - 1, so a mode may use only its low nine bits; the limit applies to entries and to
// the root mode alike.
constexpr std::int64_t maximumMode = 511;
// The limit counts UTF-8 bytes, not characters, and covers the whole path including its slashes.
constexpr std::size_t maximumPathBytes = 16384;

const char* sentenceFor(Case c) {
    switch (c) {
    case Case::invalidDocument: return "The encrypted-folder document is invalid";
    case Case::invalidRoot: return "A phrase root must contain exactly 32 bytes";
    case Case::wrongDomain: return "The encrypted folder belongs to a different recovery domain";
    case Case::authenticationFailed: return "The encrypted folder failed authentication";
    case Case::notARecipient: return "This Recovery Phrase is not one of this encrypted folder's recipients";
    case Case::wrongDataKey: return "The data key does not open this encrypted folder";
    }
    // The switch has no default, so this line answers for a value outside the named cases.
    return "The encrypted-folder document is invalid";
}

// Member lookups on a decoded object; a missing member or one of another type is nothing.
std::optional<std::int64_t> integerMember(const StrictJSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : found->second.integer();
}

// The members that every version 1 document (header, wrap and manifest additional data) shares.
StrictJSONValue::Object commonMembers(std::string_view archiveId, const PhraseRootDomain& domain, std::string_view rootKeyId,
                                      ByteView kekSalt) {
    // The header and both sets of additional data start from these members. Adding, removing or
    // renaming one changes the bytes that existing boxes were sealed under, and they would no
    // longer open.
    StrictJSONValue::Object object;
    object.emplace("algorithmProfile", PhraseFolderProfile::algorithm);
    object.emplace("archiveId", archiveId);
    object.emplace("chunkSize", PhraseFolderProfile::chunkSize);
    object.emplace("domain", domain.json());
    object.emplace("kekSalt", Base64URL::encode(kekSalt));
    object.emplace("rootKeyId", rootKeyId);
    object.emplace("schemaVersion", PhraseFolderProfile::schema);
    return object;
}

Bytes wrapAAD(std::string_view archiveId, const PhraseRootDomain& domain, std::string_view rootKeyId, ByteView kekSalt) {
    StrictJSONValue::Object object = commonMembers(archiveId, domain, rootKeyId, kekSalt);
    // The purpose separates this data from the manifest's, so a box sealed for one role fails
    // authentication when presented in the other.
    object.emplace("purpose", "phrase-folder-dek-wrap");
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Includes the wrapped key, which binds the manifest to this exact wrap.
Bytes manifestAAD(std::string_view archiveId, const PhraseRootDomain& domain, std::string_view rootKeyId, ByteView kekSalt,
                  const AeadBox& wrappedDEK) {
    StrictJSONValue::Object object = commonMembers(archiveId, domain, rootKeyId, kekSalt);
    object.emplace("purpose", "phrase-folder-manifest");
    object.emplace("wrappedDEK", RecoveryVaultCrypto::boxJSON(wrappedDEK));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

bool validRootKeyID(std::string_view text) noexcept {
    constexpr std::string_view prefix = "sha256:";
    // 71 is the 7 characters of the prefix plus 64 hex digits. The length is tested first, so the
    // iterator arithmetic below stays within the text. Uppercase digits are refused, which leaves
    // one spelling for each identifier.
    if (text.size() != 71 || text.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(text.begin() + prefix.size(), text.end(), Hex::isLowerDigit);
}

// HKDF takes the root as input key, the folder's salt as salt, and a label with the domain and
// archive id as info. A change in any of them gives a different key, so the label text and the
// order of its parts are part of the format: altering them would make existing wraps unopenable.
SecretBytes deriveKeyEncryptionKey(ByteView phraseRoot, const PhraseRootDomain& domain, std::string_view archiveId, ByteView kekSalt) {
    if (phraseRoot.size() != keyByteCount) fail(Case::invalidRoot);
    std::string info = "vantle.phrase-folder.v1|kek|";
    info += domain.binding();
    info += '|';
    info += archiveId;
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(phraseRoot)), kekSalt, viewOf(info), keyByteCount);
}

// The most significant byte goes first whatever the machine's own byte order: 258 is written as 0,
// 0, 1, 2. The caller must provide four writable bytes.
void writeBigEndian32(std::uint8_t* out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t readBigEndian32(const std::uint8_t* in) noexcept {
    // Each byte is widened to 32 unsigned bits before its shift; a plain byte would be promoted to
    // signed int, where shifting 128 or more left by 24 does not fit.
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

// Checks the three numbers before they are narrowed to the record's 32-bit fields. Without the
// upper bound, chunk index 4294967296 would be stored as 0 and look like the first chunk. A length
// of 0 is refused, which agrees with chunkCount giving an empty file no chunks.
bool validChunkFraming(std::int64_t entryIndex, std::int64_t chunkIndex, std::int64_t plaintextLength) noexcept {
    return entryIndex >= 0 && entryIndex <= maximumEntryIndex && chunkIndex >= 0 &&
           chunkIndex <= std::int64_t{std::numeric_limits<std::uint32_t>::max()} && plaintextLength >= 1 &&
           plaintextLength <= PhraseFolderProfile::chunkSize;
}

}  // namespace

PhraseFolderContractError::PhraseFolderContractError(Case c) : CaseError(c, sentenceFor(c)) {}

// PhraseFolderProfile

bool PhraseFolderProfile::validArchiveID(std::string_view text) noexcept {
    constexpr std::string_view prefix = "archive_";
    // 40 is the 8 characters of the prefix plus 32 lowercase hex digits.
    if (text.size() != 40 || text.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(text.begin() + prefix.size(), text.end(), Hex::isLowerDigit);
}

// PhraseFolderEntryKind

// PhraseFolderManifestEntry

PhraseFolderManifestEntry::PhraseFolderManifestEntry(std::int64_t index, std::string path, PhraseFolderEntryKind kind, std::int64_t size,
                                                     std::int64_t mode)
    : index_(index), path_(std::move(path)), kind_(kind), size_(size), mode_(mode) {
    // The unsigned cast lets one comparison refuse both ends of the range: -1 becomes
    // 18446744073709551615, far above the maximum.
    if (static_cast<std::uint64_t>(index_) > static_cast<std::uint64_t>(maximumEntryIndex)) fail(Case::invalidDocument);
    if (!validRelativePath(path_)) fail(Case::invalidDocument);
    if (size_ < 0 || size_ > PhraseFolderProfile::maximumFileBytes) fail(Case::invalidDocument);
    if (mode_ < 0 || mode_ > maximumMode) fail(Case::invalidDocument);
    // With this rule, summing the sizes of all entries gives the file bytes alone, so the totals
    // need not look at the kind.
    if (kind_ == PhraseFolderEntryKind::directory && size_ != 0) fail(Case::invalidDocument);
}

std::int64_t PhraseFolderManifestEntry::chunkCount() const noexcept {
    if (kind_ != PhraseFolderEntryKind::file || size_ <= 0) return 0;
    // Rounds up without adding to the size first. A file of exactly one chunk's size gives 0 + 1 =
    // 1, and one byte more gives 1 + 1 = 2. Size 0 was answered above, because this formula would
    // give it 1.
    return ((size_ - 1) / PhraseFolderProfile::chunkSize) + 1;
}

// The five names written here are the exact set that decode demands, so a change to one side has
// to be made to the other.
StrictJSONValue PhraseFolderManifestEntry::json() const {
    StrictJSONValue::Object object;
    object.emplace("index", index_);
    object.emplace("kind", rawValue(kind_));
    object.emplace("mode", mode_);
    object.emplace("path", path_);
    object.emplace("size", size_);
    return StrictJSONValue(std::move(object));
}

// Accepts only a relative path whose pieces are all real names. "a//b" fails on its empty middle
// piece and "a/../b" on its "..", while ".hidden" passes because only the whole pieces "." and
// ".." are refused. Nothing is normalized: a path is either taken as it stands or rejected.
bool PhraseFolderManifestEntry::validRelativePath(std::string_view path) {
    if (path.empty() || path.size() > maximumPathBytes) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(path);
    if (!scalars) return false;
    // The scan runs over decoded scalars, so a control or format character that takes several
    // bytes is recognized as one unit.
    for (const char32_t scalar : *scalars) {
        if (Unicode::isControl(scalar) || Unicode::isFormat(scalar)) return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // For "a/b" the first round finds the slash at 1 and checks "a", then starts again at 2,
        // finds no slash, checks "b" and returns true. The last piece is therefore checked before
        // the loop can succeed.
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Establishes the member set and types only; the ranges, the path rules and the directory's zero
// size are left to the constructor called at the end.
PhraseFolderManifestEntry PhraseFolderManifestEntry::decode(const StrictJSONValue& value) {
    const StrictJSONValue::Object* object = value.object();
    if (object == nullptr || !hasExactlyKeys(*object, {"index", "kind", "mode", "path", "size"})) {
        fail(Case::invalidDocument);
    }
    const std::optional<std::int64_t> index = integerMember(*object, "index");
    const std::optional<std::int64_t> mode = integerMember(*object, "mode");
    const std::optional<std::int64_t> size = integerMember(*object, "size");
    const StrictJSONText* path = textMember(*object, "path");
    const StrictJSONText* kindText = textMember(*object, "kind");
    if (!index || !mode || !size || path == nullptr || kindText == nullptr) fail(Case::invalidDocument);
    const std::optional<PhraseFolderEntryKind> kind = fromRawValue<PhraseFolderEntryKind>(*kindText);
    // A kind text that matches no known kind is refused rather than mapped to a default.
    if (!kind) fail(Case::invalidDocument);
    return PhraseFolderManifestEntry(*index, *path, *kind, *size, *mode);
}

// PhraseFolderManifest

PhraseFolderManifest::PhraseFolderManifest(std::string archiveId, std::int64_t rootMode, std::vector<PhraseFolderManifestEntry> entries)
    : archiveId_(std::move(archiveId)), rootMode_(rootMode), entries_(std::move(entries)) {
    if (!PhraseFolderProfile::validArchiveID(archiveId_)) fail(Case::invalidDocument);
    if (rootMode_ < 0 || rootMode_ > maximumMode) fail(Case::invalidDocument);
    if (entries_.size() > static_cast<std::size_t>(PhraseFolderProfile::maximumEntries)) fail(Case::invalidDocument);
    // Every index must equal its position, counting from 0. This rules out gaps and repeats, and
    // lets an entry index serve directly as a position in the list.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].index() != static_cast<std::int64_t>(i)) fail(Case::invalidDocument);
    }

    // Paths are unique under canonical equivalence. Paths in strictly ascending byte order are
    // already unique as bytes, so NFC forms only matter once some path is not plain ASCII (a
    // non-ASCII path can even be equivalent to an ASCII one, as the Kelvin sign is to "K").
    const bool allASCII =
        std::all_of(entries_.begin(), entries_.end(), [](const PhraseFolderManifestEntry& e) { return Unicode::isASCII(e.path()); });
    if (!allASCII) {
        std::unordered_set<std::string> seen;
        seen.reserve(entries_.size());
        for (const PhraseFolderManifestEntry& entry : entries_) {
            // Plain ASCII is already its own NFC form, so it goes in unchanged. An "é" written as
            // one scalar and an "é" written as "e" with a combining accent get the same key here,
            // and the second one is refused although their bytes differ.
            std::string key = Unicode::isASCII(entry.path()) ? entry.path() : Unicode::nfc(entry.path());
            if (!seen.insert(std::move(key)).second) fail(Case::invalidDocument);
        }
    }
    // Strict order also refuses byte-identical neighbours. Comparison covers the whole path, not
    // piece by piece, so "a", "a-b", "a/b" is a valid order: '-' sorts before '/'. Code that
    // builds a manifest must sort with utf8Less to be accepted.
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        if (!utf8Less(entries_[i - 1].path(), entries_[i].path())) fail(Case::invalidDocument);
    }

    // Each size is at most maximumFileBytes and the running sum at most maximumPlaintextBytes
    // before it is added to, so the sum never overflows.
    std::int64_t sum = 0;
    for (const PhraseFolderManifestEntry& entry : entries_) {
        if (entry.size() > PhraseFolderProfile::maximumPlaintextBytes - sum) fail(Case::invalidDocument);
        sum += entry.size();
    }
}

std::int64_t PhraseFolderManifest::fileCount() const noexcept {
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const PhraseFolderManifestEntry& e) { return e.kind() == PhraseFolderEntryKind::file; });
}

std::int64_t PhraseFolderManifest::directoryCount() const noexcept {
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const PhraseFolderManifestEntry& e) { return e.kind() == PhraseFolderEntryKind::directory; });
}

// The sum cannot overflow, because the constructor has already held the total to
// maximumPlaintextBytes.
std::int64_t PhraseFolderManifest::plaintextBytes() const noexcept {
    std::int64_t sum = 0;
    for (const PhraseFolderManifestEntry& entry : entries_) sum += entry.size();
    return sum;
}

bool PhraseFolderManifest::utf8Less(std::string_view a, std::string_view b) noexcept {
    // std::string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp
    // semantics), and a proper prefix sorts first.
    return a.compare(b) < 0;
}

// Produces the plaintext of the manifest box. Entries are written in their stored order, and
// decodeCanonical expects exactly these four members.
Bytes PhraseFolderManifest::canonicalData() const {
    StrictJSONValue::Array entries;
    entries.reserve(entries_.size());
    for (const PhraseFolderManifestEntry& entry : entries_) entries.push_back(entry.json());
    StrictJSONValue::Object object;
    object.emplace("archiveId", archiveId_);
    object.emplace("entries", std::move(entries));
    object.emplace("rootMode", rootMode_);
    object.emplace("schemaVersion", PhraseFolderProfile::manifestSchema);
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Reads the bytes that canonicalData writes. The size limit is the one used for headers, and it
// applies to the decrypted manifest as a whole. Errors from the JSON parser are not translated
// here, so callers may see them as well as contract errors.
PhraseFolderManifest PhraseFolderManifest::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = RecoveryJSON::parseCanonical(bytes, PhraseFolderProfile::maximumHeaderBytes);
    const StrictJSONValue::Object* object = value.object();
    if (object == nullptr || !hasExactlyKeys(*object, {"archiveId", "entries", "rootMode", "schemaVersion"})) {
        fail(Case::invalidDocument);
    }
    const StrictJSONText* schemaVersion = textMember(*object, "schemaVersion");
    const StrictJSONText* archiveId = textMember(*object, "archiveId");
    const std::optional<std::int64_t> rootMode = integerMember(*object, "rootMode");
    // The lookup can be dereferenced without a null test only because hasExactlyKeys has already
    // shown that "entries" is present. Its type is still open, hence the null test on the array
    // below.
    const StrictJSONValue::Array* entryValues = member(*object, "entries")->array();
    if (schemaVersion == nullptr || *schemaVersion != PhraseFolderProfile::manifestSchema || archiveId == nullptr || !rootMode ||
        entryValues == nullptr || entryValues->size() > static_cast<std::size_t>(PhraseFolderProfile::maximumEntries)) {
        fail(Case::invalidDocument);
    }
    std::vector<PhraseFolderManifestEntry> entries;
    // The count was limited above, so the size of this reservation is bounded by maximumEntries
    // and not by the document.
    entries.reserve(entryValues->size());
    for (const StrictJSONValue& entryValue : *entryValues) entries.push_back(PhraseFolderManifestEntry::decode(entryValue));
    // The constructor applies the rules that span entries: index order, path order, uniqueness and
    // the total size.
    return PhraseFolderManifest(*archiveId, *rootMode, std::move(entries));
}

// PhraseFolderHeader

PhraseFolderHeader::PhraseFolderHeader(std::string archiveId, PhraseRootDomain domain, std::string rootKeyId, Bytes kekSalt,
                                       AeadBox wrappedDEK, AeadBox manifestBox)
    : archiveId_(std::move(archiveId)), domain_(std::move(domain)), rootKeyId_(std::move(rootKeyId)), kekSalt_(std::move(kekSalt)),
      wrappedDEK_(std::move(wrappedDEK)), manifestBox_(std::move(manifestBox)) {
    // These checks run for a freshly made header and for a decoded one. They cover form only;
    // whether the salt, wrap and manifest belong together is settled by PhraseFolderCrypto::open.
    if (!PhraseFolderProfile::validArchiveID(archiveId_)) fail(Case::invalidDocument);
    if (!validRootKeyID(rootKeyId_)) fail(Case::invalidDocument);
    if (kekSalt_.size() != saltByteCount || !RecoveryVaultCrypto::detail::validSalt(kekSalt_)) fail(Case::invalidDocument);
}

Bytes PhraseFolderHeader::canonicalData() const {
    StrictJSONValue::Object object = commonMembers(archiveId_, domain_, rootKeyId_, kekSalt_);
    object.emplace("manifest", RecoveryVaultCrypto::boxJSON(manifestBox_));
    object.emplace("wrappedDEK", RecoveryVaultCrypto::boxJSON(wrappedDEK_));
    return RecoveryJSON::canonicalData(StrictJSONValue(std::move(object)));
}

// Parses a header without needing any key. The checks run from the schema and algorithm through
// the plain members to the boxes, and the domain is decoded last. A document with several faults
// reports the earliest one in that order.
PhraseFolderHeader PhraseFolderHeader::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = RecoveryJSON::parseCanonical(bytes, PhraseFolderProfile::maximumHeaderBytes);
    const StrictJSONValue::Object* object = value.object();
    if (object == nullptr || !hasExactlyKeys(*object, {"algorithmProfile", "archiveId", "chunkSize", "domain", "kekSalt", "manifest",
                                                       "rootKeyId", "schemaVersion", "wrappedDEK"})) {
        fail(Case::invalidDocument);
    }
    const StrictJSONText* schemaVersion = textMember(*object, "schemaVersion");
    const StrictJSONText* algorithmProfile = textMember(*object, "algorithmProfile");
    if (schemaVersion == nullptr || *schemaVersion != PhraseFolderProfile::schema || algorithmProfile == nullptr ||
        *algorithmProfile != PhraseFolderProfile::algorithm) {
        fail(Case::invalidDocument);
    }
    const std::optional<std::int64_t> chunkSize = integerMember(*object, "chunkSize");
    const StrictJSONText* archiveId = textMember(*object, "archiveId");
    // An empty optional is unequal to any number, so a chunk size that is missing, of another type
    // or different from the profile's is refused by the same test.
    if (chunkSize != PhraseFolderProfile::chunkSize || archiveId == nullptr) fail(Case::invalidDocument);

    // Only the shape is checked now. The result refers into `value`, which has to stay alive until
    // the domain is decoded below.
    const DomainTexts domainMembers = domainTexts(*object);

    const StrictJSONText* rootKeyId = textMember(*object, "rootKeyId");
    const StrictJSONText* saltText = textMember(*object, "kekSalt");
    if (rootKeyId == nullptr || saltText == nullptr) fail(Case::invalidDocument);
    std::optional<Bytes> kekSalt = Base64URL::decode(*saltText, saltByteCount);
    if (!kekSalt) fail(Case::invalidDocument);

    // Neither box may have an empty ciphertext: one holds a key and the other a JSON document.
    AeadBox wrappedDEK = decodeBox(member(*object, "wrappedDEK"), false);
    AeadBox manifestBox = decodeBox(member(*object, "manifest"), false);

    // A refused domain keeps its own error, so the caller can tell a foreign project name apart.
    PhraseRootDomain domain = PhraseRootDomain::decode(domainMembers.kind, domainMembers.identifier);

    return PhraseFolderHeader(*archiveId, std::move(domain), *rootKeyId, std::move(*kekSalt), std::move(wrappedDEK),
                              std::move(manifestBox));
}

// PhraseFolderCrypto

std::string PhraseFolderCrypto::rootKeyId(ByteView phraseRoot) {
    // The identifier is a digest of the root alone, without salt or domain, so open can recognize
    // an unmatched phrase before deriving a key or decrypting.
    if (phraseRoot.size() != keyByteCount) fail(Case::invalidRoot);
    return RecoveryVaultCrypto::digest(phraseRoot);
}

// Takes every input except the root from the header, so it repeats the derivation makeHeader used
// to wrap the data key.
SecretBytes PhraseFolderCrypto::keyEncryptionKey(ByteView phraseRoot, const PhraseFolderHeader& header) {
    return deriveKeyEncryptionKey(phraseRoot, header.domain(), header.archiveId(), header.kekSalt());
}

PhraseFolderHeader PhraseFolderCrypto::makeHeader(const PhraseRootDomain& domain, ByteView phraseRoot, std::string_view archiveId,
                                                  ByteView kekSalt, ByteView dek, ByteView dekNonce, const PhraseFolderManifest& manifest,
                                                  ByteView manifestNonce) {
    // A root of the wrong size is reported as invalidDocument here, before rootKeyId below could
    // report it as invalidRoot. The archive id must equal the manifest's because open makes the
    // same comparison after decryption.
    if (phraseRoot.size() != keyByteCount || dek.size() != keyByteCount || archiveId != manifest.archiveId()) {
        fail(Case::invalidDocument);
    }
    const std::string keyId = rootKeyId(phraseRoot);
    if (dekNonce.size() != AeadBox::nonceByteCount || manifestNonce.size() != AeadBox::nonceByteCount) {
        // Wrong nonce lengths leave as a RecoveryVaultError, not as a contract error, so callers
        // that handle only the latter will miss them.
        throw RecoveryVaultError::invalid("Recovery AEAD nonce or tag length is invalid");
    }
    if (!PhraseFolderProfile::validArchiveID(archiveId) || kekSalt.size() != saltByteCount ||
        !RecoveryVaultCrypto::detail::validSalt(kekSalt)) {
        fail(Case::invalidDocument);
    }

    // SecretBytes: the key-encryption key is wiped on every way out of this function.
    const SecretBytes kek = deriveKeyEncryptionKey(phraseRoot, domain, archiveId, kekSalt);
    // The wrap comes first because the manifest's additional data contains the finished wrapped
    // key. Its nonce is used with the key-encryption key.
    AeadBox wrappedDEK = RecoveryVaultCrypto::seal(dek, kek.exposedView(), dekNonce, wrapAAD(archiveId, domain, keyId, kekSalt));
    // This nonce is used with the data key, the key that also seals chunks. The caller must pick
    // one that no chunk of the folder uses, since an AEAD such as AES-GCM needs a different nonce
    // for each message under one key.
    AeadBox manifestBox =
        RecoveryVaultCrypto::seal(manifest.canonicalData(), dek, manifestNonce, manifestAAD(archiveId, domain, keyId, kekSalt, wrappedDEK));
    return PhraseFolderHeader(std::string(archiveId), domain, keyId, Bytes(kekSalt.begin(), kekSalt.end()), std::move(wrappedDEK),
                              std::move(manifestBox));
}

// Goes from the cheapest refusal to the costliest: domain, root identifier, unwrapping, then the
// manifest. On success the caller receives the data key along with the manifest, and needs both to
// open the chunks.
PhraseFolderOpened PhraseFolderCrypto::open(const PhraseFolderHeader& header, const PhraseRootDomain& expectedDomain, ByteView phraseRoot) {
    if (header.domain() != expectedDomain) fail(Case::wrongDomain);
    // This stands outside the try block. A root of the wrong size throws invalidRoot from
    // rootKeyId, while one of the right size with another digest ends in authenticationFailed.
    if (rootKeyId(phraseRoot) != header.rootKeyId()) fail(Case::authenticationFailed);

    // The key-encryption key and the data key are SecretBytes, so a failure at any step below
    // wipes whichever of them exists by then.
    try {
        const SecretBytes kek = keyEncryptionKey(phraseRoot, header);
        // The additional data is rebuilt from the header's fields, so a header whose salt, domain
        // or archive id was changed after sealing fails at this step.
        SecretBytes dek = RecoveryVaultCrypto::open(header.wrappedDEK(), kek.exposedView(),
                                                    wrapAAD(header.archiveId(), header.domain(), header.rootKeyId(), header.kekSalt()));
        // Successful authentication does not fix the length of what was wrapped, so the size is
        // checked before the bytes are used as a key.
        if (dek.size() != keyByteCount) fail(Case::invalidDocument);
        PhraseFolderManifest manifest =
            openManifest(header.manifestBox(), dek.exposedView(),
                         manifestAAD(header.archiveId(), header.domain(), header.rootKeyId(), header.kekSalt(), header.wrappedDEK()),
                         header.archiveId());
        return PhraseFolderOpened{std::move(dek), std::move(manifest)};
    } catch (const PhraseFolderContractError&) {
        // Contract errors keep their own case, such as invalidDocument for a manifest that names
        // another archive.
        throw;
    } catch (const Error&) {
        // Other errors of the Error family, from decryption or from parsing the manifest, are
        // reported alike as an authentication failure.
        fail(Case::authenticationFailed);
    }
}

Bytes PhraseFolderCrypto::chunkAAD(std::string_view headerDigest, std::int64_t entryIndex, std::int64_t chunkIndex,
                                   std::int64_t plaintextLength) {
    // The schema label and the member name "headerDigest" are fixed for version 1, and sealing and
    // opening must both use data built this way for a chunk to authenticate.
    return PhraseFolderDocument::chunkAAD("headerDigest", headerDigest, "vantle.phrase-folder.chunk-aad.v1", entryIndex, chunkIndex,
                                          plaintextLength);
}

// PhraseFolderChunkRecord

void PhraseFolderChunkRecord::seal(std::uint8_t* record, std::size_t recordSize, std::int64_t entryIndex, std::int64_t chunkIndex,
                                   ByteView plaintext, ByteView dek, ByteView nonce, ByteView additionalData) {
    const auto plaintextLength = static_cast<std::int64_t>(plaintext.size());
    // The caller must supply a buffer of exactly the full record size. The framing check comes
    // first, so the casts to 32 bits below lose nothing. `additionalData` is not compared with the
    // indices here, so the caller must build it from the same values.
    if (!validChunkFraming(entryIndex, chunkIndex, plaintextLength) || recordSize != recordBytes(plaintext.size()) ||
        dek.size() != keyByteCount || nonce.size() != nonceBytes) {
        fail(Case::invalidDocument);
    }
    // A record is laid out as entry index, chunk index and plaintext length, four big-endian bytes
    // each at offsets 0, 4 and 8, then the nonce, the ciphertext and the tag.
    std::uint8_t* ciphertext = record + prefixBytes + nonceBytes;
    // The plaintext may already sit where the ciphertext goes (sealing in place); it must not
    // overlap the prefix or nonce, which are written first.
    writeBigEndian32(record, static_cast<std::uint32_t>(entryIndex));
    writeBigEndian32(record + 4, static_cast<std::uint32_t>(chunkIndex));
    writeBigEndian32(record + 8, static_cast<std::uint32_t>(plaintextLength));
    std::memcpy(record + prefixBytes, nonce.data(), nonceBytes);
    // The ciphertext has the plaintext's length and the tag is returned separately, so it is
    // appended directly after it. The nonce comes from the caller, who must not repeat it under
    // the same data key.
    const auto tag = AesGcm::sealIntoWithFixedNonce(ciphertext, plaintext, AesGcmKey(SecretBytes(dek)), nonce, additionalData);
    std::memcpy(ciphertext + plaintext.size(), tag.data(), tagBytes);
}

void PhraseFolderChunkRecord::open(std::uint8_t* plaintext, ByteView record, std::int64_t entryIndex, std::int64_t chunkIndex,
                                   std::int64_t plaintextLength, ByteView dek, ByteView additionalData) {
    // The position and length are what the caller expects from the manifest, not what the record
    // says. Requiring the exact record size also keeps every read and slice below within bounds.
    // `plaintext` must have room for `plaintextLength` bytes.
    if (!validChunkFraming(entryIndex, chunkIndex, plaintextLength) ||
        record.size() != recordBytes(static_cast<std::size_t>(plaintextLength)) || dek.size() != keyByteCount) {
        fail(Case::invalidDocument);
    }
    const auto length = static_cast<std::size_t>(plaintextLength);
    // The stored framing is authenticated through the additional data built from the expected
    // values; a record that names other values is refused before any decryption.
    if (readBigEndian32(record.data()) != static_cast<std::uint32_t>(entryIndex) ||
        readBigEndian32(record.data() + 4) != static_cast<std::uint32_t>(chunkIndex) ||
        readBigEndian32(record.data() + 8) != static_cast<std::uint32_t>(plaintextLength)) {
        fail(Case::authenticationFailed);
    }
    const ByteView nonce = record.subspan(prefixBytes, nonceBytes);
    const ByteView ciphertext = record.subspan(prefixBytes + nonceBytes, length);
    const ByteView tag = record.subspan(prefixBytes + nonceBytes + length, tagBytes);
    // A false result means the tag did not match the key, nonce, ciphertext and additional data.
    // The caller must not use the contents of `plaintext` when this throws.
    if (!AesGcm::openInto(plaintext, ciphertext, tag, AesGcmKey(SecretBytes(dek)), nonce, additionalData)) fail(Case::authenticationFailed);
}

}  // namespace vantle
