/*
 * Runs a secret capture from the signed statement to the opened value. The begin operation draws
 * the one-time key, validates and signs the statement, and returns a pending capture that holds
 * both. Its open parses the returned envelope, checks the statement again, has the source
 * attestation verified against a pinned source, compares the envelope with the statement, and only
 * then derives the key and decrypts. Refusals raised here all go through refuseCapture, while the
 * JSON forms come from the field lists declared with the types.
 */
#include "VantleBrowserProtocol/BrowserSecretCapture.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantleBrowserProtocol/BrowserSeal.h"
#include "VantleDeviceProtocol/DevicePublicKey.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/CryptoError.h"

#include <cmath>

namespace vantle {

namespace {

// Being noreturn, it lets callers dereference an optional right after the check that refuses an
// empty one, and lets verifiedStatement end in a handler without a return value.
[[noreturn]] void refuseCapture(std::string message) { throw BrowserCredentialError::invalid(std::move(message)); }

// Applies to the decoded bytes, not the base64url text, of both the capture statement and the
// source statement.
constexpr std::size_t maximumCaptureStatementBytes = 32768;
constexpr std::size_t maximumCapturedValueBytes = 16384;

}  // namespace

// Encoding and decoding here and in the types below both go through fields(), so a member left out
// of that list would be neither written nor read, though the defaulted comparison would still look
// at it.
BridgeJSONValue BrowserSecretCaptureBinding::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureBinding BrowserSecretCaptureBinding::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureBinding>(object);
}

// Runs three times in a capture's life: before signing, when an attestation is decoded, and again
// when an envelope is opened. It reads the clock only through now, so the caller decides the
// moment that counts.
void BrowserSecretCaptureStatement::validate(std::chrono::system_clock::time_point now) const {
    using AgentGrammar::isIdentifier;
    // The purpose is a fixed word, which keeps a statement signed for something else from passing
    // as a capture. The provider is held to a limit of 64, the other identifiers to 128.
    if (binding.purpose != "provider-secret-capture" || !isIdentifier(binding.issuerKeyId, 128) || !isIdentifier(binding.sessionId, 128) ||
        !isIdentifier(binding.namespaceId, 128) || !isIdentifier(binding.provider, 64) || !isIdentifier(binding.transactionId, 128) ||
        !isIdentifier(binding.project, 128) || !isIdentifier(binding.field, 128)) {
        refuseCapture("The browser secret capture binding contains an invalid identifier");
    }
    if (!BrowserCredentialText::isConnectorDigest(binding.connectorDigest) || !BrowserCredentialText::isSingleLine(binding.account, 254) ||
        !BrowserCredentialText::isSingleLine(binding.target, 512) ||
        (binding.property != "inputValue" && binding.property != "textContent")) {
        refuseCapture("The browser secret capture destination is invalid");
    }
    if (!BrowserCredentialText::isCanonicalHTTPSOrigin(binding.origin))
        refuseCapture("The browser secret capture origin is not canonical HTTPS");
    // The expiry must lie after now and at most 600 seconds ahead. At 12:00:00, an expiry of
    // 12:10:00 passes, while 12:00:00 and 12:10:01 are refused.
    const auto expiresAt = BrowserCredentialText::parseInternetDate(binding.expiresAt);
    if (!expiresAt || !BrowserCredentialText::isWithinWindow(*expiresAt, now, 600.0))
        refuseCapture("The browser secret capture attestation is expired or too long-lived");
    // The form of the key is checked first and its point second, so that each failure gets its own
    // message.
    if (!recipientPublicKeyJwk.isWellFormed()) refuseCapture("The browser secret capture recipient is not a public P-256 key");
    if (!recipientPublicKeyJwk.publicKey()) refuseCapture("The browser secret capture recipient point is invalid");
}

Bytes BrowserSecretCaptureStatement::canonicalData() const { return BridgeJSON::canonicalData(toJSON()); }

BridgeJSONValue BrowserSecretCaptureStatement::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureStatement BrowserSecretCaptureStatement::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureStatement>(object);
}

// Checks the outer labels, decodes the statement text under the size limit, parses it and
// validates it at now. A caller that relies on who issued the statement has to verify the
// signature itself.
BrowserSecretCaptureStatement BrowserSecretCaptureAttestation::decodedStatement(std::chrono::system_clock::time_point now) const {
    if (versionLabel != version || algorithmLabel != algorithm || !AgentGrammar::isIdentifier(issuerKeyId, 128))
        refuseCapture("The browser secret capture attestation is invalid");
    const std::optional<Bytes> bytes = BrowserCredentialText::decodeBase64URL(statement, std::nullopt);
    if (!bytes || bytes->size() > maximumCaptureStatementBytes) refuseCapture("The browser secret capture attestation is invalid");
    std::optional<BrowserSecretCaptureStatement> decoded;
    // Only document errors are translated here. Validation stays outside the try, and its refusals
    // reach the caller with their own messages.
    try {
        decoded = BrowserSecretCaptureStatement::decode(BridgeJSON::decode(ByteView(*bytes)));
    } catch (const DocumentError&) {
        refuseCapture("The browser secret capture statement is invalid");
    }
    decoded->validate(now);
    // The outer issuerKeyId is not part of the signed bytes, so it counts only when it equals the
    // one inside the statement.
    if (decoded->binding.issuerKeyId != issuerKeyId) refuseCapture("The browser secret capture issuer does not match its statement");
    return std::move(*decoded);
}

BridgeJSONValue BrowserSecretCaptureAttestation::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureAttestation BrowserSecretCaptureAttestation::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureAttestation>(object);
}

BridgeJSONValue BrowserSecretCaptureEnvelopeBinding::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureEnvelopeBinding BrowserSecretCaptureEnvelopeBinding::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureEnvelopeBinding>(object);
}

// Uses the envelope's constants rather than this payload's own version and algorithm. The two
// agree by the time a box is opened, because open refuses an envelope with other labels first.
Bytes BrowserSecretCaptureEnvelopePayload::additionalData() const {
    return BrowserSeal::additionalData(BrowserSecretCaptureEnvelope::algorithm, binding, BrowserSecretCaptureEnvelope::version);
}

BridgeJSONValue BrowserSecretCaptureEnvelopePayload::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureEnvelopePayload BrowserSecretCaptureEnvelopePayload::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureEnvelopePayload>(object);
}

BridgeJSONValue BrowserSecretCaptureSourceStatement::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureSourceStatement BrowserSecretCaptureSourceStatement::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureSourceStatement>(object);
}

// The result is parsed from the very bytes whose signature was checked, and parsing starts only
// after that check has passed. The caller still has to compare the statement with its own session
// and envelope, as nothing here knows them.
BrowserSecretCaptureSourceStatement
BrowserSecretCaptureSourceAttestation::verifiedStatement(const BrowserSecretCaptureSource& source) const {
    source.validate();
    // The expected version comes from the pinned source, not from defaultVersion, so each source
    // decides which version it is held to.
    if (version != source.attestationVersion() || algorithmLabel != algorithm || keyId != source.keyId)
        refuseCapture("The browser capture source attestation is invalid");
    const std::optional<Bytes> bytes = BrowserCredentialText::decodeBase64URL(statement, std::nullopt);
    if (!bytes || bytes->size() > maximumCaptureStatementBytes) refuseCapture("The browser capture source attestation is invalid");
    // A raw P-256 signature is two 32-byte numbers, r then s, hence exactly 64 bytes.
    const std::optional<Bytes> rawSignature = BrowserCredentialText::decodeBase64URL(signature, 64);
    if (!rawSignature) refuseCapture("The browser capture source attestation is invalid");
    const std::optional<P256PublicKey> key = source.publicKeyJwk.publicKey();
    if (!key) refuseCapture("The browser capture source key is invalid");
    // Verified over exactly the bytes the source signed, never over a re-encoding.
    if (!key->isValidRawSignature(ByteView(*rawSignature), ByteView(*bytes)))
        refuseCapture("The browser capture source signature is invalid");
    try {
        return BrowserSecretCaptureSourceStatement::decode(BridgeJSON::decode(ByteView(*bytes)));
    } catch (const DocumentError&) {
        refuseCapture("The browser capture source statement is invalid");
    }
}

BridgeJSONValue BrowserSecretCaptureSourceAttestation::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureSourceAttestation BrowserSecretCaptureSourceAttestation::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureSourceAttestation>(object);
}

// Gathers what the source signs, which is everything but the source attestation, since a signature
// cannot cover itself. The values are placed by position, so their order must follow the payload's
// declaration; most are strings, and a swap would still compile.
BrowserSecretCaptureEnvelopePayload BrowserSecretCaptureEnvelope::payload() const {
    return BrowserSecretCaptureEnvelopePayload{versionLabel, algorithmLabel, binding, ephemeralPublicKeyJwk, salt, iv, ciphertext};
}

BridgeJSONValue BrowserSecretCaptureEnvelope::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretCaptureEnvelope BrowserSecretCaptureEnvelope::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretCaptureEnvelope>(object);
}

// Each step relies on the ones before it: the source is authenticated before its statement is
// compared, and the destination is compared before any key is derived. The method is const and
// changes no state, which is why a refused envelope can be followed by another attempt.
SecretBytes BrowserSecretCapturePending::open(ByteView bytes, const std::vector<BrowserSecretCaptureSource>& sources,
                                              std::chrono::system_clock::time_point now) const {
    // The size is bounded before the parser sees the bytes.
    if (bytes.empty() || bytes.size() > BrowserSecretCaptureEnvelope::maxBytes)
        refuseCapture("The browser secret envelope is empty or too large");
    std::optional<BrowserSecretCaptureEnvelope> envelope;
    try {
        envelope = BrowserSecretCaptureEnvelope::decode(BridgeJSON::decode(bytes));
    } catch (const DocumentError&) {
        refuseCapture("The browser secret envelope is not valid JSON");
    }
    // The statement was valid when the capture began, but time has passed. A capture begun with a
    // lifetime of 300 seconds is refused here when opened 301 seconds later.
    statement_.validate(now);

    const std::string& keyId = envelope->sourceAttestation.keyId;
    const BrowserSecretCaptureSource* pinned = nullptr;
    std::size_t matches = 0;
    // Counts every match instead of stopping at the first, so a keyId listed twice is refused just
    // like one that is not listed, and the order of the list never picks the key.
    for (const BrowserSecretCaptureSource& source : sources) {
        if (source.keyId != keyId) continue;
        pinned = &source;
        ++matches;
    }
    if (matches != 1) {
        // The keyId comes from an envelope not yet verified, so it is put into the message only if
        // it has the form of an identifier.
        refuseCapture(
            "The browser capture source" + (AgentGrammar::isIdentifier(keyId, 128) ? " " + keyId : std::string()) +
            " is not pinned by this trusted connector; add it to the manifest's secretCaptureSources and trust the manifest again");
    }
    const BrowserSecretCaptureSourceStatement sourceStatement = envelope->sourceAttestation.verifiedStatement(*pinned);
    const BrowserSecretCaptureBinding& attested = statement_.binding;
    // The signature covers the statement's own copy of the payload, while decryption uses the
    // envelope's fields. This equality joins the two; without it, a validly signed statement could
    // accompany a different salt or ciphertext. Namespace and session are compared here because
    // the envelope's binding does not carry them.
    if (sourceStatement.version != pinned->attestationVersion() || sourceStatement.namespaceId != attested.namespaceId ||
        sourceStatement.sessionId != attested.sessionId || sourceStatement.envelope != envelope->payload()) {
        refuseCapture("The browser secret envelope is not authenticated for this session");
    }
    const BrowserSecretCaptureEnvelopeBinding& sealedFor = envelope->binding;
    // All six members of the envelope's binding must equal those this computer signed, so a value
    // sealed for another field or page element is refused even when its source is pinned.
    if (envelope->versionLabel != BrowserSecretCaptureEnvelope::version ||
        envelope->algorithmLabel != BrowserSecretCaptureEnvelope::algorithm || sealedFor.transactionId != attested.transactionId ||
        sealedFor.project != attested.project || sealedFor.field != attested.field || sealedFor.origin != attested.origin ||
        sealedFor.target != attested.target || sealedFor.property != attested.property) {
        refuseCapture("The browser secret envelope does not match the attested destination");
    }
    const BrowserSecretImportPublicJWK& ephemeral = envelope->ephemeralPublicKeyJwk;
    // The salt must decode to exactly 16 bytes and the nonce to 12. The box must be longer than a
    // tag, which BrowserSeal::open needs in order to split it.
    const std::optional<Bytes> salt = BrowserCredentialText::decodeBase64URL(envelope->salt, 16);
    const std::optional<Bytes> nonce = BrowserCredentialText::decodeBase64URL(envelope->iv, 12);
    const std::optional<Bytes> box = BrowserCredentialText::decodeBase64URL(envelope->ciphertext, std::nullopt);
    if (!ephemeral.isWellFormed() || !salt || !nonce || !box || box->size() <= AesGcm::tagByteCount)
        refuseCapture("The browser secret envelope has invalid cryptographic material");
    const std::optional<P256PublicKey> sender = ephemeral.publicKey();
    if (!sender) refuseCapture("The browser secret sender point is invalid");
    const SecretBytes shared = recipient_.sharedSecret(*sender);
    // Serves twice, as the info of the key derivation and as the data the tag authenticates. A
    // changed binding therefore gives another key as well as a failed tag.
    const Bytes additionalData = envelope->payload().additionalData();
    const AesGcmKey key = BrowserSeal::key(shared, ByteView(*salt), ByteView(additionalData));
    SecretBytes value;
    try {
        value = BrowserSeal::open(ByteView(*box), key, ByteView(*nonce), ByteView(additionalData));
    } catch (const BrowserCredentialError&) {
        // This handler has to precede the general one, which would replace the specific refusal
        // with the message below.
        throw;
    } catch (const std::exception&) {
        refuseCapture("The browser secret envelope could not be authenticated");
    }
    // Accepts 1 to 16384 bytes of plaintext, counted after decryption.
    if (value.size() < 1 || value.size() > maximumCapturedValueBytes)
        refuseCapture("The captured browser secret does not meet the value size rules");
    return value;
}

// Wraps the source in a list of one, so its keyId must still match the envelope's and every other
// check applies.
SecretBytes BrowserSecretCapturePending::open(ByteView envelope, const BrowserSecretCaptureSource& source,
                                              std::chrono::system_clock::time_point now) const {
    return open(envelope, std::vector<BrowserSecretCaptureSource>{source}, now);
}

namespace BrowserSecretCaptureOperation {

// Nothing is returned unless validation and signing both succeed; if either throws, the one-time
// key is lost with the local variable.
BrowserSecretCapturePending begin(const DeviceIdentity& issuer, std::string sessionId, std::string namespaceId, std::string provider,
                                  std::string account, std::string connectorDigest, std::string transactionId, std::string project,
                                  std::string field, std::string origin, std::string target, std::string property,
                                  std::chrono::system_clock::time_point now, double lifetime) {
    P256KeyAgreementPrivateKey recipient = P256KeyAgreementPrivateKey::generate();
    const std::string issuerKeyId = DevicePublicKey::keyID(ByteView(issuer.publicKey().x963()));
    // A lifetime that is not a finite number puts the capture outside its window: it is checked
    // as one that lies far ahead.
    const double boundedLifetime = std::isfinite(lifetime) ? std::clamp(lifetime, -1.0e6, 1.0e6) : 1.0e6;
    // The clamp keeps the conversion to clock ticks within range and still leaves bad lifetimes
    // bad: 1e300 becomes 1,000,000 seconds, far over the 600 allowed, and -5 stays in the past.
    // Validation below then refuses both.
    const auto expiresAt =
        now + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(boundedLifetime));
    // The binding is filled by position with strings only, so the compiler would not notice two
    // swapped arguments; the order must follow the struct's declaration.
    BrowserSecretCaptureStatement statement{
        BrowserSecretImportPublicJWK::of(recipient.publicKey()),
        BrowserSecretCaptureBinding{issuerKeyId, std::move(sessionId), std::move(namespaceId), std::move(provider), std::move(account),
                                    std::move(connectorDigest), std::move(transactionId), std::move(project), std::move(field),
                                    std::move(origin), std::move(target), std::move(property), "provider-secret-capture",
                                    BrowserCredentialText::formatInternetDateWithMilliseconds(expiresAt)}};
    // Must come before signing, so that the device identity never signs a statement that breaks
    // the rules.
    statement.validate(now);
    // The same buffer is signed and then encoded into the attestation, so a receiver can check the
    // signature over the decoded text without encoding the statement again.
    const Bytes signed_ = statement.canonicalData();
    const Bytes signature = issuer.sign(ByteView(signed_));
    BrowserSecretCaptureAttestation attestation{
        std::string(BrowserSecretCaptureAttestation::version), std::string(BrowserSecretCaptureAttestation::algorithm), issuerKeyId,
        BrowserCredentialText::encodeBase64URL(ByteView(signed_)), BrowserCredentialText::encodeBase64URL(ByteView(signature))};
    return BrowserSecretCapturePending(std::move(attestation), std::move(statement), std::move(recipient));
}

// Starts from the same X9.63 bytes that begin hashes or otherwise turns into issuerKeyId, so this
// key and that identifier belong together.
BrowserSecretImportPublicJWK issuerPublicJWK(const DeviceIdentity& issuer) {
    return BrowserSecretImportPublicJWK::of(P256PublicKey::fromX963(ByteView(issuer.publicKey().x963())));
}

}  // namespace BrowserSecretCaptureOperation

}  // namespace vantle
