/*
 * Creates a group's root secret, seals it for storage or recovery, and seals other secrets under
 * it. A root travels with a descriptor that carries its hash, and the two are checked against each
 * other before sealing and after opening. Capsules and offline kits both carry the payload of
 * encodePayload and come back through decodePayload and validateOpened. Kits and wrapped secrets
 * share one scheme: HKDF derives a key from a random salt, AES-GCM seals under it, and the public
 * fields are authenticated as canonical JSON. Each opener must rebuild those bytes exactly as the
 * sealer did, so the two sides have to change together.
 */
#include "VantleDeviceProtocol/GroupCustodyCrypto.h"

#include "VantleDeviceProtocol/DeviceKeyReference.h"
#include "VantleDeviceProtocol/GroupCustodyCryptoInternals.h"
#include "VantleDeviceProtocol/GroupCustodyError.h"
#include "VantleDeviceProtocol/GroupCustodyJSON.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantleDocuments/SecretDocumentWriter.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Hkdf.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantlePlatform/Text/Unicode.h"

#include <algorithm>

namespace vantle::GroupCustodyCrypto {

namespace {

using GroupCustodyJSON::sameText;
using Case = GroupCustodyError::Case;

// Being noreturn lets a value-returning function such as openSealed end in a refusal without a
// return statement after it.
[[noreturn]] void refuse(Case c) { throw GroupCustodyError(c); }

constexpr std::string_view capsuleIdPrefix = "gcc_";
constexpr std::string_view kitIdPrefix = "gcrk_";
constexpr std::size_t rootByteCount = 32;
constexpr std::size_t saltByteCount = 32;
constexpr std::size_t recoveryByteCount = 32;
// 32 bytes are 256 bits, and base64 carries 6 bits a character, so 42 characters (252 bits) are
// too few and 43 (258 bits) are needed without padding.
constexpr std::size_t recoveryTextLength = 43;
// Nothing the custody documents hold comes near this; the limit only bounds the measured writer.
constexpr std::size_t maximumPayloadBytes = 1 << 20;

// Gives 64 characters for input of any length, so a root key id, for example, is "gcr_" plus 64,
// or 68 characters.
std::string hexDigest(ByteView bytes) { return Hex::encode(Sha256::hash(bytes)); }

// The checks of a capsule that need no key: its label, its recipient, and the wrapped root
// addressed to that recipient.
void checkCapsuleShape(const DeviceCustodyCapsule& capsule) {
    if (capsule.schemaVersion != DeviceCustodyCapsule::schemaVersionLabel) refuse(Case::invalidCapsule);
    if (!AgentGrammar::isIdentifier(capsule.recipientKeyId, 128)) refuse(Case::invalidCapsule);
    // The recipient is written both in the capsule and inside its envelope; without this check the
    // two could name different devices, and the later recipient check looks only at the outer one.
    if (!sameText(capsule.wrappedRoot.recipientKeyID, capsule.recipientKeyId)) refuse(Case::invalidCapsule);
}

// wrapSecret and unwrapSecret both take their authenticated data from here. Adding, dropping or
// renaming a member changes those bytes, and secrets sealed before the change would then fail
// their tag.
nlohmann::json wrappedSecretAAD(const GroupCustodyRootDescriptor& descriptor, std::string_view purpose, std::string_view contextHash) {
    nlohmann::json object = nlohmann::json::object();
    object["descriptor"] = descriptor.toJSON();
    object["purpose"] = std::string(purpose);
    object["authenticatedContextHash"] = std::string(contextHash);
    return object;
}

// makeOfflineKit calls this while kitId is still empty and openOfflineKit calls it on a finished
// kit; both get the same result because the id is left out of the hash. A stored field added to
// the kit must be added here as well, or the id will not cover it.
std::string offlineKitId(const GroupCustodyOfflineKit& kit) {
    // The kit without its id: every stored field but the id itself.
    nlohmann::json base = nlohmann::json::object();
    base["schemaVersion"] = kit.schemaVersion;
    base["manifest"] = kit.manifest.toJSON();
    base["salt"] = Base64::encode(kit.salt);
    base["nonce"] = Base64::encode(kit.nonce);
    base["ciphertext"] = Base64::encode(kit.ciphertext);
    return std::string(kitIdPrefix) + hexDigest(Internals::canonicalJSON(base));
}

// Lays out ciphertext and tag the way openSealed splits them: the tag is the last tagByteCount
// bytes.
Bytes joined(ByteView ciphertext, const AesGcm::Tag& tag) {
    Bytes out(ciphertext.begin(), ciphertext.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

// Opens ciphertext || tag; a tag that does not verify is invalidRoot, never the cipher's error.
SecretBytes openSealed(ByteView sealed, const SecretBytes& key, ByteView nonce, ByteView aad) {
    // The subtraction is unsigned and would wrap around on input shorter than a tag. Callers must
    // therefore check the length first, as unwrapSecret and openOfflineKit do by asking for at
    // least one byte more than the tag.
    const ByteView body = sealed.first(sealed.size() - AesGcm::tagByteCount);
    const ByteView tag = sealed.last(AesGcm::tagByteCount);
    try {
        return AesGcm::open(body, tag, AesGcmKey(key.clone()), nonce, aad);
    } catch (const CryptoError&) {
        refuse(Case::invalidRoot);
    }
}

// The length in bytes of the one scalar that begins at text[at], or 0 for an ill-formed start.
std::size_t scalarLengthAt(std::string_view text, std::size_t at) {
    // The high bits of the lead byte give the length: 0x41 gives 1, 0xC2 gives 2, 0xE3 gives 3,
    // 0xF0 gives 4, and a continuation byte such as 0x80 gives 0. The bounds test then stops a
    // sequence cut off by the end of the text, and the UTF-8 check rejects bad bytes after the
    // lead.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    return Unicode::isValidUTF8(text.substr(at, length)) ? length : 0;
}

bool isWhiteSpaceScalar(std::string_view sequence) {
    const std::optional<std::u32string> scalars = Unicode::decodeUTF8(sequence);
    return scalars && scalars->size() == 1 && Unicode::isWhiteSpace((*scalars)[0]);
}

// The code without Unicode white space and line breaks at either end.
std::string_view trimmedCode(std::string_view code) {
    std::size_t begin = 0;
    while (begin < code.size()) {
        // An ill-formed byte ends the trimming instead of being skipped, so it stays in the code
        // and makes the later prefix or alphabet check refuse it.
        const std::size_t length = scalarLengthAt(code, begin);
        if (length == 0 || !isWhiteSpaceScalar(code.substr(begin, length))) break;
        begin += length;
    }
    std::size_t end = code.size();
    while (end > begin) {
        // Walks back over continuation bytes to find where the last scalar begins. With the
        // ideographic space E3 80 80 at the end, start moves from the final 80 to E3, the length
        // is 3, and all three bytes go at once.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(code[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = scalarLengthAt(code, start);
        // The length must reach exactly to end. For a space followed by a stray 0x80, start lands
        // on the space with length 1 while end - start is 2, so nothing is trimmed.
        if (length != end - start || !isWhiteSpaceScalar(code.substr(start, length))) break;
        end = start;
    }
    return code.substr(begin, end - begin);
}

}  // namespace

namespace Internals {

std::string rootKeyID(ByteView root) { return "gcr_" + hexDigest(root); }

void validate(const GroupCustodyRootMaterial& material) {
    material.descriptor.validate();
    if (material.root.size() != rootByteCount) refuse(Case::invalidRoot);
    // The key id is the hash of the root, so recomputing it proves that this descriptor belongs to
    // these bytes. A root paired with another root's descriptor stops here.
    if (!sameText(rootKeyID(material.root.exposedView()), material.descriptor.rootKeyId)) refuse(Case::invalidRoot);
}

// The expected names come from the caller, not from the opened document. A genuine root of another
// project or group passes validate and is refused only by these two comparisons.
void validateOpened(const GroupCustodyRootMaterial& material, std::string_view expectedProject, std::string_view expectedGroupId) {
    validate(material);
    if (!sameText(material.descriptor.project, expectedProject)) refuse(Case::wrongProject);
    if (!sameText(material.descriptor.groupId, expectedGroupId)) refuse(Case::wrongGroup);
}

SecretBytes encodePayload(const GroupCustodyRootMaterial& material) {
    // Keys in canonical order: "descriptor", "root", "schemaVersion". Written into one measured
    // buffer so that no growing or intermediate text ever holds the root's base64.
    std::string descriptor;
    GroupCustodyJSON::appendCanonical(descriptor, material.descriptor.toJSON());
    // The label is pasted between quotes without escaping, so payloadSchemaVersion must stay free
    // of quotes, backslashes and control characters.
    const std::string tail = std::string("\",\"schemaVersion\":\"") + std::string(payloadSchemaVersion) + "\"}";
    // The callback changes nothing it captures, so it produces the same bytes however often the
    // writer runs it. Only the root goes through sink.base64; the descriptor is not secret and may
    // sit in an ordinary string.
    return writeSecretDocument(
        [&](SecretDocumentSink& sink) {
            sink.put("{\"descriptor\":");
            sink.put(descriptor);
            sink.put(",\"root\":\"");
            sink.base64(material.root.exposedView(), Base64::standard);
            sink.put(tail);
        },
        maximumPayloadBytes);
}

GroupCustodyRootMaterial decodePayload(ByteView bytes) {
    std::string schemaVersion;
    GroupCustodyRootDescriptor descriptor;
    std::optional<SecretBytes> root;
    try {
        nlohmann::json payload = BridgeJSON::decode(bytes);
        // The parsed JSON holds the root's base64 in a plain string. This guard is declared after
        // payload and so is destroyed before it, which wipes the text on normal exit and on every
        // exception thrown from here on. The type checks keep get_ref from throwing inside a
        // destructor, which would end the process.
        struct WipeRoot {
            nlohmann::json& payload;
            ~WipeRoot() {
                if (payload.is_object()) {
                    const auto found = payload.find("root");
                    if (found != payload.end() && found->is_string()) wipeBytes(found->get_ref<std::string&>());
                }
            }
        } wipe{payload};
        schemaVersion = BridgeJSON::requiredString(payload, "schemaVersion");
        descriptor = GroupCustodyRootDescriptor::fromJSON(GroupCustodyJSON::requiredObject(payload, "descriptor"));
        const nlohmann::json& text = BridgeJSON::requiredMember(payload, "root");
        if (!text.is_string()) refuse(Case::invalidRoot);
        root = Base64::decodeSecret(text.get_ref<const std::string&>());
    } catch (const GroupCustodyError&) {
        // This handler has to come before the general one, so that a refusal that already has its
        // case, such as the one for a non-string root, keeps it.
        throw;
    } catch (const std::exception&) {
        // What the decoder found wrong is not the caller's business: the payload is not a root.
        refuse(Case::invalidRoot);
    }
    // Malformed base64 shows up as an empty optional, not as an exception, so it needs a test of
    // its own before root is dereferenced.
    if (!root) refuse(Case::invalidRoot);
    if (schemaVersion != payloadSchemaVersion) refuse(Case::invalidRoot);
    descriptor.validate();
    if (root->size() != rootByteCount) refuse(Case::invalidRoot);
    if (!sameText(rootKeyID(root->exposedView()), descriptor.rootKeyId)) refuse(Case::invalidRoot);
    return {std::move(descriptor), std::move(*root)};
}

Bytes canonicalJSON(const nlohmann::json& value) { return GroupCustodyJSON::canonical(value); }

SecretBytes randomBytes(std::size_t count, GroupCustodyRandomSource& random) {
    SecretBytes out(count);
    // The buffer is allocated outside the try, so a failed allocation keeps its own exception;
    // whatever fill throws, of any type, becomes invalidRoot.
    try {
        random.fill(out.data(), count);
    } catch (...) {
        refuse(Case::invalidRoot);
    }
    return out;
}

// The info text differs from the one in wrappingKey, so the same input bytes and salt give
// unrelated keys for a kit and for a wrapped secret.
SecretBytes offlineKitKey(ByteView recoveryBytes, ByteView salt) {
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(recoveryBytes)), salt, viewOf(offlineKitInfo), 32);
}

// The purpose comes last after a fixed prefix, so two different purposes always give different
// info texts and with them separate keys, even for the same root and salt.
SecretBytes wrappingKey(ByteView root, ByteView salt, std::string_view purpose) {
    const std::string info = std::string(wrapInfoPrefix) + std::string(purpose);
    return HkdfSha256::deriveKey(HkdfInputKey(SecretBytes(root)), salt, viewOf(info), 32);
}

std::optional<SecretBytes> decodeBase64URL(std::string_view text) {
    for (const char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Letters and digits outside ASCII are no base64 either; they fail here rather than later.
        if (!allowed) return std::nullopt;
    }
    // The padding the standard decoder would be given is implied by the length; a length that
    // leaves 1 over 4 decodes to nothing. Unused low bits of the last character are ignored, as a
    // standard decoder ignores them.
    constexpr Base64::Rules rules{Base64::Alphabet::url, false, false, false};
    // For a 43-character text the last character has 2 spare bits, so endings A, B, C and D
    // (values 0 to 3) all decode to the same 32 bytes.
    return Base64::decodeSecret(text, rules);
}

// Works on views of the caller's text, so no further copy of the code is made. A full code is 15
// prefix characters plus 43 of base64url, 58 in all, and the prefix must match byte for byte, case
// included.
SecretBytes decodeOfflineRecoveryCode(std::string_view code) {
    const std::string_view trimmed = trimmedCode(code);
    if (!trimmed.starts_with(recoveryCodePrefix)) refuse(Case::invalidRoot);
    const std::string_view rest = trimmed.substr(recoveryCodePrefix.size());
    if (rest.size() != recoveryTextLength) refuse(Case::invalidRoot);
    std::optional<SecretBytes> bytes = decodeBase64URL(rest);
    if (!bytes || bytes->size() != recoveryByteCount) refuse(Case::invalidRoot);
    return std::move(*bytes);
}

}  // namespace Internals

GroupCustodyEligibilityReport eligibility(const SecretGroup& group) {
    GroupCustodyEligibilityReport report;
    report.groupId = group.id;
    for (const Party& party : group.parties) {
        bool verified = false;
        for (const DeviceKeyReference& device : party.devices) {
            // A device lands in at most one of the two lists: without a public key it is reported
            // for that alone, even if its verification time is missing as well.
            if (!device.publicKey) {
                report.missingPublicKeyDeviceIds.push_back(device.id);
            } else if (!device.custodyVerifiedAt) {
                report.unverifiedDeviceIds.push_back(device.id);
            }
            // One verified device is enough for a party. If device A has no public key and B is
            // verified, A is still listed as missing its key, but the party is not listed as
            // missing.
            verified = verified || device.custodyPairingVerified();
        }
        if (!verified) report.missingPartyIds.push_back(party.id);
    }
    for (auto* list : {&report.missingPartyIds, &report.missingPublicKeyDeviceIds, &report.unverifiedDeviceIds}) {
        std::stable_sort(list->begin(), list->end(), Unicode::nfcScalarsLess);
    }
    // The two device lists are informative and do not hold readiness back. A group with no parties
    // has nothing missing and reports ready, which is why generate and material call
    // group.validate() first.
    report.ready = report.missingPartyIds.empty();
    return report;
}

GroupCustodyRootMaterial generate(const SecretGroup& group, std::int64_t epoch, GroupCustodyDate createdAt,
                                  GroupCustodyRandomSource& random) {
    group.validate();
    // material repeats this check, as it can also be called directly; it stands here too so that a
    // refused group costs no random bytes.
    if (!eligibility(group).ready) refuse(Case::unverifiedPairing);
    const SecretBytes root = Internals::randomBytes(rootByteCount, random);
    return material(root, group, epoch, createdAt);
}

GroupCustodyRootMaterial material(const SecretBytes& root, const SecretGroup& group, std::int64_t epoch, GroupCustodyDate createdAt) {
    if (root.size() != rootByteCount) refuse(Case::invalidRoot);
    group.validate();
    if (!eligibility(group).ready) refuse(Case::unverifiedPairing);
    std::vector<GroupCustodyPartyBinding> bindings;
    for (const Party& party : group.parties) {
        std::vector<std::string> verified;
        for (const DeviceKeyReference& device : party.devices) {
            // Unverified devices are left out here, and makeLocalCapsule later refuses any device
            // whose key id the descriptor does not contain.
            if (device.custodyPairingVerified()) verified.push_back(device.id);
        }
        bindings.emplace_back(party.id, std::string(rawValue(party.role)), std::move(verified));
    }
    // Sorting by party id keeps the order of group.parties out of the descriptor, whose canonical
    // JSON goes into hashes and authenticated data.
    std::stable_sort(bindings.begin(), bindings.end(), [](const GroupCustodyPartyBinding& a, const GroupCustodyPartyBinding& b) {
        return Unicode::nfcScalarsLess(a.id, b.id);
    });
    GroupCustodyRootDescriptor descriptor(group.project, group.id, epoch, Internals::rootKeyID(root.exposedView()),
                                          std::string(rawValue(group.formation)), std::move(bindings), createdAt);
    descriptor.validate();
    return {std::move(descriptor), root.clone()};
}

DeviceCustodyCapsule makeLocalCapsule(const GroupCustodyRootMaterial& material, const DeviceIdentity& device, GroupCustodyDate createdAt) {
    Internals::validate(material);
    std::string keyId = device.publicKey().keyID();
    if (!material.descriptor.contains(keyId)) refuse(Case::wrongRecipient);
    const SecretBytes payload = Internals::encodePayload(material);
    // The device is both sender and recipient. openLocalCapsule relies on this and refuses an
    // envelope whose sender key is not the device's own.
    WrappedEnvelope wrapped = device.wrap(payload.exposedView(), device.publicKey());
    return DeviceCustodyCapsule(material.descriptor, std::move(keyId), std::move(wrapped), createdAt);
}

GroupCustodyRootMaterial openLocalCapsule(const DeviceCustodyCapsule& capsule, const DeviceIdentity& device,
                                          std::string_view expectedProject, std::string_view expectedGroupId) {
    capsule.descriptor.validate();
    checkCapsuleShape(capsule);
    if (!sameText(device.publicKey().keyID(), capsule.recipientKeyId)) refuse(Case::wrongRecipient);
    // unwrap agrees a key with whatever sender key the envelope names, so without this check any
    // program that knows this device's public key could plant a root of its own choosing.
    if (!(capsule.wrappedRoot.senderPublicKey == device.publicKey())) refuse(Case::invalidCapsule);
    const SecretBytes plaintext = device.unwrap(capsule.wrappedRoot);
    GroupCustodyRootMaterial opened = Internals::decodePayload(plaintext.exposedView());
    // The outer descriptor can be read and edited without a key, while the inner one was sealed
    // with the root. Comparing them catches an outer descriptor changed after sealing.
    if (!(opened.descriptor == capsule.descriptor)) refuse(Case::invalidCapsule);
    Internals::validateOpened(opened, expectedProject, expectedGroupId);
    return opened;
}

std::string capsuleID(const DeviceCustodyCapsule& capsule) {
    capsule.descriptor.validate();
    checkCapsuleShape(capsule);
    return std::string(capsuleIdPrefix) + hexDigest(Internals::canonicalJSON(capsule.toJSON()));
}

GroupCustodyWrappedSecret wrapSecret(ByteView secret, const GroupCustodyRootMaterial& material, std::string_view purpose,
                                     ByteView authenticatedContext, GroupCustodyRandomSource& random) {
    Internals::validate(material);
    // An empty secret would seal to a bare tag, which unwrapSecret refuses as too short.
    if (secret.empty()) refuse(Case::invalidRoot);
    if (!AgentGrammar::isIdentifier(purpose, 128)) refuse(Case::invalidRoot);
    // The new salt gives each call its own key. Salt and nonce must not both repeat under one root
    // and purpose, because AES-GCM loses its protection when a key and nonce pair is reused. The
    // salt is drawn before the nonce, and swapping them changes the output for a source that
    // replays fixed bytes.
    const SecretBytes salt = Internals::randomBytes(saltByteCount, random);
    const SecretBytes nonce = Internals::randomBytes(AesGcm::nonceByteCount, random);
    // Only the hash of the context is stored, so the opener has to supply the context itself
    // again.
    std::string contextHash = hexDigest(authenticatedContext);
    const Bytes aad = Internals::canonicalJSON(wrappedSecretAAD(material.descriptor, purpose, contextHash));
    const SecretBytes key = Internals::wrappingKey(material.root.exposedView(), salt.exposedView(), purpose);
    const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(secret, AesGcmKey(key.clone()), nonce.exposedView(), aad);
    // Salt and nonce are not secret once used: the opener needs them, so they are copied out of
    // wiping storage into the document.
    const ByteView saltView = salt.exposedView();
    const ByteView nonceView = nonce.exposedView();
    return GroupCustodyWrappedSecret(material.descriptor, std::string(purpose), std::move(contextHash),
                                     Bytes(saltView.begin(), saltView.end()), Bytes(nonceView.begin(), nonceView.end()),
                                     joined(sealed.ciphertext, sealed.tag));
}

SecretBytes unwrapSecret(const GroupCustodyWrappedSecret& wrapped, const GroupCustodyRootMaterial& material,
                         std::string_view expectedPurpose, ByteView authenticatedContext) {
    Internals::validate(material);
    if (wrapped.schemaVersion != GroupCustodyWrappedSecret::schemaVersionLabel) refuse(Case::invalidRoot);
    if (!(wrapped.descriptor == material.descriptor)) refuse(Case::invalidRoot);
    if (!sameText(wrapped.purpose, expectedPurpose)) refuse(Case::invalidRoot);
    if (wrapped.salt.size() != saltByteCount) refuse(Case::invalidRoot);
    if (wrapped.nonce.size() != AesGcm::nonceByteCount) refuse(Case::invalidRoot);
    if (wrapped.ciphertext.size() < AesGcm::tagByteCount + 1) refuse(Case::invalidRoot);
    const std::string contextHash = hexDigest(authenticatedContext);
    if (!sameText(contextHash, wrapped.authenticatedContextHash)) refuse(Case::invalidRoot);
    // sameText has accepted the purpose, but the authenticated data and the key both use the
    // spelling stored in the document, which is the one wrapSecret sealed with.
    const Bytes aad = Internals::canonicalJSON(wrappedSecretAAD(wrapped.descriptor, wrapped.purpose, contextHash));
    // The salt is not part of the authenticated data. A changed salt still fails, because it
    // derives another key and the tag no longer verifies.
    const SecretBytes key = Internals::wrappingKey(material.root.exposedView(), wrapped.salt, wrapped.purpose);
    return openSealed(wrapped.ciphertext, key, wrapped.nonce, aad);
}

GroupCustodyOfflineKitCreation makeOfflineKit(const GroupCustodyRootMaterial& material, std::int64_t kitVersion, GroupCustodyDate createdAt,
                                              GroupCustodyRandomSource& random) {
    Internals::validate(material);
    if (kitVersion < 1) refuse(Case::invalidRoot);
    const SecretBytes recovery = Internals::randomBytes(recoveryByteCount, random);
    const std::string_view prefix = Internals::recoveryCodePrefix;
    // Sized exactly, 15 + 43 = 58 bytes, and filled in place, so the finished code never passes
    // through an ordinary string.
    SecretBytes code(prefix.size() + Base64::encodedLength(recovery.size(), Base64::urlUnpadded));
    std::copy(prefix.begin(), prefix.end(), code.data());
    Base64::encodeInto(recovery.exposedView(), reinterpret_cast<char*>(code.data() + prefix.size()), Base64::urlUnpadded);
    const SecretBytes salt = Internals::randomBytes(saltByteCount, random);
    const SecretBytes nonce = Internals::randomBytes(AesGcm::nonceByteCount, random);
    GroupCustodyOfflineKitManifest manifest(material.descriptor, kitVersion, createdAt);
    // Must be taken before manifest is moved into the kit below. It authenticates the descriptor,
    // kit version and the other manifest fields along with the ciphertext.
    const Bytes aad = Internals::canonicalJSON(manifest.toJSON());
    const SecretBytes key = Internals::offlineKitKey(recovery.exposedView(), salt.exposedView());
    const SecretBytes payload = Internals::encodePayload(material);
    const AesGcm::Sealed sealed = AesGcm::sealWithFixedNonce(payload.exposedView(), AesGcmKey(key.clone()), nonce.exposedView(), aad);
    const ByteView saltView = salt.exposedView();
    const ByteView nonceView = nonce.exposedView();
    GroupCustodyOfflineKit kit({}, std::move(manifest), Bytes(saltView.begin(), saltView.end()), Bytes(nonceView.begin(), nonceView.end()),
                               joined(sealed.ciphertext, sealed.tag));
    // The id hashes the salt, nonce and ciphertext, so it can only be set once the kit is
    // otherwise complete.
    kit.kitId = offlineKitId(kit);
    return {std::move(kit), std::move(code)};
}

GroupCustodyRootMaterial openOfflineKit(const GroupCustodyOfflineKit& kit, std::string_view recoveryCode, std::string_view expectedProject,
                                        std::string_view expectedGroupId) {
    const GroupCustodyOfflineKitManifest& manifest = kit.manifest;
    manifest.descriptor.validate();
    if (kit.schemaVersion != GroupCustodyOfflineKit::schemaVersionLabel) refuse(Case::invalidRoot);
    if (manifest.schemaVersion != GroupCustodyOfflineKitManifest::schemaVersionLabel) refuse(Case::invalidRoot);
    if (manifest.kitVersion < 1) refuse(Case::invalidRoot);
    // Cipher and key derivation must be the single names this code implements; the manifest cannot
    // select another algorithm.
    if (manifest.cipher != GroupCustodyOfflineKitManifest::cipherName) refuse(Case::invalidRoot);
    if (manifest.kdf != GroupCustodyOfflineKitManifest::kdfName) refuse(Case::invalidRoot);
    if (kit.salt.size() != saltByteCount) refuse(Case::invalidRoot);
    if (kit.nonce.size() != AesGcm::nonceByteCount) refuse(Case::invalidRoot);
    if (kit.ciphertext.size() < AesGcm::tagByteCount + 1) refuse(Case::invalidRoot);
    // Catches a damaged kit before the recovery code is even looked at. The id needs no key to
    // compute, so it is the tag checked in openSealed that proves the kit was sealed under this
    // code.
    if (!sameText(offlineKitId(kit), kit.kitId)) refuse(Case::invalidRoot);
    const SecretBytes recovery = Internals::decodeOfflineRecoveryCode(recoveryCode);
    const SecretBytes key = Internals::offlineKitKey(recovery.exposedView(), kit.salt);
    Bytes aad;
    try {
        aad = Internals::canonicalJSON(manifest.toJSON());
    } catch (const std::exception&) {
        refuse(Case::invalidRoot);
    }
    // A mistyped but well-formed code gets this far: it derives a different key, and the tag check
    // turns that into invalidRoot.
    const SecretBytes plaintext = openSealed(kit.ciphertext, key, kit.nonce, aad);
    GroupCustodyRootMaterial opened = Internals::decodePayload(plaintext.exposedView());
    // The manifest's descriptor is readable without the code; it has to equal the one sealed
    // beside the root before the result is handed out.
    if (!(opened.descriptor == manifest.descriptor)) refuse(Case::invalidRoot);
    Internals::validateOpened(opened, expectedProject, expectedGroupId);
    return opened;
}

}  // namespace vantle::GroupCustodyCrypto
