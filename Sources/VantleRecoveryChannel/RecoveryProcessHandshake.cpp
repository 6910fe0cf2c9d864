/*
 * Builds, writes and reads the two documents that open a run: the main side's bootstrap and the
 * helper's hello answering it. The bootstrap is read with nothing to compare it to, so its members
 * are judged by form and by purpose. The hello is read against the bootstrap this side already
 * holds: shared values must repeat it, and a digest binds the rest. That digest is taken over
 * canonicalData on both sides, so any change to the bootstrap's written form changes it.
 */
#include "VantleRecoveryChannel/RecoveryProcessHandshake.h"

#include <algorithm>

#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantleRecoveryChannel/RecoveryChannelDocuments.h"
#include "VantleRecoveryProtocol/RecoveryIdentifiers.h"
#include "VantleRecoveryChannel/RecoveryProcessChannelError.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

namespace vantle {

namespace {

using ChannelCase = RecoveryProcessChannelError::Case;
namespace Documents = RecoveryChannelDocuments;

// The exact-length reading the handshake documents demand of a key or nonce text.
std::optional<Bytes> handshakeBytes(const StrictJSONObject& object, std::string_view key, std::size_t count) {
    const std::optional<std::string_view> text = Documents::text(object, key);
    if (!text) return std::nullopt;
    std::optional<Bytes> bytes = RecoveryProcessBase64URL::decode(*text, count);
    // decode enforces just an upper limit, so a value that is too short has to be caught here:
    // with a count of 4, three bytes decode but are refused.
    if (!bytes || bytes->size() != count) return std::nullopt;
    return bytes;
}

// Bytes of the right length need not be a point on P-256, so the import itself is the test and its
// key is dropped. Only a CryptoError counts as a refusal; other exceptions pass through.
bool importsAsKeyAgreementKey(ByteView x963) {
    try {
        (void)P256PublicKey::fromX963(x963);
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

}  // namespace

// The decoded length is worked out from the text and compared with the maximum before anything is
// decoded. With a maximum of 12, 16 characters give 12 bytes and pass, while 18 give 13 and are
// refused. Empty text is refused too, so a successful result is never empty.
std::optional<Bytes> RecoveryProcessBase64URL::decode(std::string_view text, std::size_t maximumCount) {
    if (text.empty()) return std::nullopt;
    const std::optional<std::size_t> length = Base64::decodedLength(text, Base64::urlUnpadded);
    if (!length || *length > maximumCount) return std::nullopt;
    return Base64::decode(text, Base64::urlUnpadded);
}

namespace {

// A known head belongs to a restore alone; with any other purpose its presence makes the whole
// document invalid instead of being ignored.
bool validKnownHead(const RecoveryKnownVaultHead& head, RecoveryIsolationPurpose purpose) {
    return purpose == RecoveryIsolationPurpose::restorePersonal && RecoveryVaultProfile::validateKnownHead(head);
}

// Accepts an absolute path of at most 1024 bytes, counted as bytes and not characters, without
// control characters. The cast matters where char is signed: the UTF-8 byte 0xC3 would compare as
// -61 and fail the 0x20 test, though it is 195.
bool validChosenVault(std::string_view folder, RecoveryIsolationPurpose purpose) {
    return purpose == RecoveryIsolationPurpose::restorePersonal && folder.starts_with('/') && folder.size() <= 1024 &&
           std::all_of(folder.begin(), folder.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}

}  // namespace

// Applies the length, identifier and purpose rules that decodeCanonical applies, so a bad argument
// fails on this side before anything is written. The public key is checked for its length alone
// here; the reader also tries to import it.
RecoveryProcessBootstrap RecoveryProcessBootstrap::make(std::string transactionId, RecoveryIsolationPurpose purpose,
                                                        const RecoveryProcessEndpoint& mainEndpoint,
                                                        std::optional<RecoveryKnownVaultHead> lastSeenHead,
                                                        std::optional<std::string> chosenVault) {
    if (!RecoveryIdentifiers::validTransactionId(transactionId) ||
        mainEndpoint.publicKey().size() != RecoveryProcessEndpoint::publicKeyBytes ||
        mainEndpoint.nonce().size() != RecoveryProcessEndpoint::nonceBytes || (lastSeenHead && !validKnownHead(*lastSeenHead, purpose)) ||
        (chosenVault && !validChosenVault(*chosenVault, purpose))) {
        throw RecoveryProcessChannelError(ChannelCase::invalidDocument);
    }
    return RecoveryProcessBootstrap{
        std::move(transactionId), purpose, mainEndpoint.publicKey(), mainEndpoint.nonce(), std::move(lastSeenHead), std::move(chosenVault)};
}

Bytes RecoveryProcessBootstrap::canonicalData() const {
    StrictJSONObject object{
        {"mainNonce", Documents::base64URL(mainNonce)},
        {"mainPublicKey", Documents::base64URL(mainPublicKey)},
        {"purpose", std::string(rawValue(purpose))},
        {"schemaVersion", std::string(schema)},
        {"transactionId", transactionId},
    };
    // Without a head the key is left out altogether, not written as null, because the reader tells
    // the layouts apart by their sets of keys.
    if (lastSeenHead) {
        object["lastSeenHead"] = StrictJSONObject{
            {"generation", lastSeenHead->head.generation},
            {"manifestDigest", lastSeenHead->head.manifestDigest},
            {"vaultId", lastSeenHead->vaultId},
        };
    }
    if (chosenVault) object["chosenVault"] = *chosenVault;
    return Documents::canonical(std::move(object));
}

RecoveryProcessBootstrap RecoveryProcessBootstrap::decodeCanonical(ByteView bytes) {
    const StrictJSONValue value = Documents::parseCanonical(bytes, maximumBytes);
    // The members every bootstrap has, with none, either or both of the restore's optional ones.
    const StrictJSONObject* object = nullptr;
    bool hasHead = false;
    bool hasVault = false;
    // Keeps the first layout that matched, together with which optional members it has; later
    // calls then do nothing. A document with just chosenVault is taken by the third call, leaving
    // hasHead false and hasVault true.
    const auto take = [&](const StrictJSONObject* found, bool head, bool vault) {
        if (object != nullptr || found == nullptr) return;
        object = found;
        hasHead = head;
        hasVault = vault;
    };
    take(Documents::objectWithKeys(value, {"mainNonce", "mainPublicKey", "purpose", "schemaVersion", "transactionId"}), false, false);
    take(Documents::objectWithKeys(value, {"lastSeenHead", "mainNonce", "mainPublicKey", "purpose", "schemaVersion", "transactionId"}),
         true, false);
    take(Documents::objectWithKeys(value, {"chosenVault", "mainNonce", "mainPublicKey", "purpose", "schemaVersion", "transactionId"}),
         false, true);
    take(Documents::objectWithKeys(
             value, {"chosenVault", "lastSeenHead", "mainNonce", "mainPublicKey", "purpose", "schemaVersion", "transactionId"}),
         true, true);
    const auto refuse = [] { return RecoveryProcessChannelError(ChannelCase::invalidDocument); };
    if (object == nullptr || Documents::text(*object, "schemaVersion") != schema) throw refuse();
    std::optional<RecoveryKnownVaultHead> lastSeenHead;
    if (hasHead) {
        lastSeenHead = Documents::knownHead(*object, "lastSeenHead");
        // A head that is present but unreadable refuses the document; treating it as absent would
        // silently drop what the main side had seen.
        if (!lastSeenHead) throw refuse();
    }
    std::optional<std::string> chosenVault;
    if (hasVault) {
        const std::optional<std::string_view> text = Documents::text(*object, "chosenVault");
        if (!text) throw refuse();
        chosenVault = std::string(*text);
    }
    const std::optional<std::string_view> transactionId = Documents::text(*object, "transactionId");
    if (!transactionId || !RecoveryIdentifiers::validTransactionId(*transactionId)) throw refuse();
    const std::optional<RecoveryIsolationPurpose> purpose = Documents::named<RecoveryIsolationPurpose>(*object, "purpose");
    if (!purpose) throw refuse();
    std::optional<Bytes> mainPublicKey = handshakeBytes(*object, "mainPublicKey", RecoveryProcessEndpoint::publicKeyBytes);
    // The length is settled first, then the import decides whether the bytes are a usable key.
    if (!mainPublicKey || !importsAsKeyAgreementKey(*mainPublicKey)) throw refuse();
    std::optional<Bytes> mainNonce = handshakeBytes(*object, "mainNonce", RecoveryProcessEndpoint::nonceBytes);
    if (!mainNonce) throw refuse();
    // These two checks wait until the purpose has been read, since both members are allowed only
    // in a restore: an enrollPersonal document with a chosenVault gets this far and is refused
    // here.
    if (lastSeenHead && !validKnownHead(*lastSeenHead, *purpose)) throw refuse();
    if (chosenVault && !validChosenVault(*chosenVault, *purpose)) throw refuse();
    return RecoveryProcessBootstrap{std::string(*transactionId), *purpose,
                                    std::move(*mainPublicKey),   std::move(*mainNonce),
                                    std::move(lastSeenHead),     std::move(chosenVault)};
}

// Repeats the main side's values and adds the helper's key and nonce. The hello has no members for
// lastSeenHead and chosenVault, so the digest is what ties it to them.
RecoveryProcessHello RecoveryProcessHello::make(const RecoveryProcessBootstrap& bootstrap, const RecoveryProcessEndpoint& helperEndpoint) {
    return RecoveryProcessHello{bootstrap.transactionId,
                                bootstrap.purpose,
                                bootstrap.mainPublicKey,
                                helperEndpoint.publicKey(),
                                bootstrap.mainNonce,
                                helperEndpoint.nonce(),
                                RecoveryVaultCrypto::digest(bootstrap.canonicalData())};
}

Bytes RecoveryProcessHello::canonicalData() const {
    return Documents::canonical(StrictJSONObject{
        {"bootstrapDigest", bootstrapDigest},
        {"helperNonce", Documents::base64URL(helperNonce)},
        {"helperPublicKey", Documents::base64URL(helperPublicKey)},
        {"mainNonce", Documents::base64URL(mainNonce)},
        {"mainPublicKey", Documents::base64URL(mainPublicKey)},
        {"purpose", std::string(rawValue(purpose))},
        {"schemaVersion", std::string(schema)},
        {"transactionId", transactionId},
    });
}

RecoveryProcessHello RecoveryProcessHello::decodeCanonical(ByteView bytes, const RecoveryProcessBootstrap& expectedBootstrap) {
    const StrictJSONValue value = Documents::parseCanonical(bytes, maximumBytes);
    const StrictJSONObject* object = Documents::objectWithKeys(value, {"bootstrapDigest", "helperNonce", "helperPublicKey", "mainNonce",
                                                                       "mainPublicKey", "purpose", "schemaVersion", "transactionId"});
    // Once the bytes have parsed, each refusal is wrongBinding, whether a member is malformed or
    // belongs to another run.
    const auto refuse = [] { return RecoveryProcessChannelError(ChannelCase::wrongBinding); };
    if (object == nullptr || Documents::text(*object, "schemaVersion") != schema) throw refuse();
    if (Documents::text(*object, "transactionId") != expectedBootstrap.transactionId) throw refuse();
    if (Documents::text(*object, "purpose") != rawValue(expectedBootstrap.purpose)) throw refuse();
    const std::optional<Bytes> mainPublicKey = handshakeBytes(*object, "mainPublicKey", RecoveryProcessEndpoint::publicKeyBytes);
    // A missing or malformed key is an empty optional and so unequal, which makes the dereference
    // in the return valid. No import is tried, as the bytes must equal the key already held.
    if (mainPublicKey != expectedBootstrap.mainPublicKey) throw refuse();
    std::optional<Bytes> helperPublicKey = handshakeBytes(*object, "helperPublicKey", RecoveryProcessEndpoint::publicKeyBytes);
    // This key is new to the reader, with nothing to compare it to, so it gets the same import
    // test as the main key in a bootstrap.
    if (!helperPublicKey || !importsAsKeyAgreementKey(*helperPublicKey)) throw refuse();
    const std::optional<Bytes> mainNonce = handshakeBytes(*object, "mainNonce", RecoveryProcessEndpoint::nonceBytes);
    if (mainNonce != expectedBootstrap.mainNonce) throw refuse();
    std::optional<Bytes> helperNonce = handshakeBytes(*object, "helperNonce", RecoveryProcessEndpoint::nonceBytes);
    if (!helperNonce) throw refuse();
    const std::optional<std::string_view> bootstrapDigest = Documents::text(*object, "bootstrapDigest");
    // Computed afresh from the bootstrap held here, not from the hello's own members. If the
    // helper had read a different chosenVault, all the comparisons above could still succeed and
    // this one would fail.
    if (!bootstrapDigest || *bootstrapDigest != RecoveryVaultCrypto::digest(expectedBootstrap.canonicalData())) throw refuse();
    return RecoveryProcessHello{
        expectedBootstrap.transactionId, expectedBootstrap.purpose,    *mainPublicKey, std::move(*helperPublicKey), *mainNonce,
        std::move(*helperNonce),         std::string(*bootstrapDigest)};
}

}  // namespace vantle
