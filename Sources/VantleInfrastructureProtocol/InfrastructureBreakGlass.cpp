#include "VantleInfrastructureProtocol/InfrastructureBreakGlass.h"

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Crypto/CryptoError.h"
#include "VantlePlatform/Crypto/Hmac.h"
#include "VantlePlatform/Crypto/Sha256.h"
#include "VantleRecoveryProtocol/RecoveryContractError.h"
#include "VantleRecoveryProtocol/RecoveryVault.h"
#include "VantleRecoveryProtocol/RecoveryVaultCrypto.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>

namespace vantle {

namespace Profile = InfrastructureBreakGlassProfile;

InfrastructureBreakGlassError::InfrastructureBreakGlassError(Case c, std::string message) : CaseError(c, message) {}

InfrastructureBreakGlassError InfrastructureBreakGlassError::invalid(std::string message) { return {Case::invalid, std::move(message)}; }

InfrastructureBreakGlassError InfrastructureBreakGlassError::derivationExhausted() {
    return {Case::derivationExhausted, "Infrastructure break-glass scalar derivation exhausted its bounded counter"};
}

namespace {

[[noreturn]] void refuseBreakGlass(const char* message) { throw InfrastructureBreakGlassError::invalid(message); }

constexpr const char* breakGlassUnknownFields = "A break-glass object has missing or unknown fields";
constexpr const char* breakGlassTransitionInvalid = "The break-glass statement state transition is invalid";

Bytes breakGlassPoint(std::string_view x, std::string_view y) {
    const std::optional<Bytes> xBytes = Base64URL::decode(x, 32);
    const std::optional<Bytes> yBytes = Base64URL::decode(y, 32);
    if (!xBytes || !yBytes) refuseBreakGlass("The break-glass JWK is not strict P-256");
    Bytes point;
    point.reserve(1 + xBytes->size() + yBytes->size());
    point.push_back(0x04);
    point.insert(point.end(), xBytes->begin(), xBytes->end());
    point.insert(point.end(), yBytes->begin(), yBytes->end());
    return point;
}

using Object = StrictJSONValue::Object;

const Object& breakGlassObject(const StrictJSONValue& value, std::initializer_list<std::string_view> names) {
    const Object* object = value.object();
    if (object == nullptr || object->size() != names.size()) refuseBreakGlass(breakGlassUnknownFields);
    for (std::string_view name : names)
        if (!object->contains(name)) refuseBreakGlass(breakGlassUnknownFields);
    return *object;
}

const StrictJSONValue& breakGlassMember(const Object& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) refuseBreakGlass("A break-glass field is missing");
    return found->second;
}

std::string breakGlassText(const Object& object, std::string_view name) {
    const StrictJSONValue& value = breakGlassMember(object, name);
    if (value.string() == nullptr) refuseBreakGlass("A break-glass field has the wrong type");
    return std::string(value.string()->view());
}

std::int64_t breakGlassInteger(const Object& object, std::string_view name) {
    const std::optional<std::int64_t> value = breakGlassMember(object, name).integer();
    if (!value) refuseBreakGlass("A break-glass field has the wrong type");
    return *value;
}

InfrastructureBreakGlassPublicJWK parseBreakGlassJWK(const StrictJSONValue& value) {
    const Object& object = breakGlassObject(value, {"crv", "kty", "x", "y"});
    return InfrastructureBreakGlassPublicJWK(breakGlassText(object, "crv"), breakGlassText(object, "kty"), breakGlassText(object, "x"),
                                             breakGlassText(object, "y"));
}

Bytes breakGlassSignature(const std::string& text, const char* message) {
    const std::optional<Bytes> bytes = Base64URL::decode(text, 64);
    if (!bytes) refuseBreakGlass(message);
    return *bytes;
}

bool isSuccessor(std::int64_t value, std::int64_t next) { return value < std::numeric_limits<std::int64_t>::max() && next == value + 1; }

}  // namespace

InfrastructureBreakGlassPublicJWK::InfrastructureBreakGlassPublicJWK(std::string crvText, std::string ktyText, std::string xText,
                                                                     std::string yText)
    : crv(std::move(crvText)), kty(std::move(ktyText)), x(std::move(xText)), y(std::move(yText)) {
    if (crv != "P-256" || kty != "EC") refuseBreakGlass("The break-glass JWK is not strict P-256");
    const Bytes point = breakGlassPoint(x, y);
    try {
        (void)P256PublicKey::fromX963(point);
    } catch (const CryptoError&) {
        refuseBreakGlass("The break-glass JWK point is not on P-256");
    }
}

InfrastructureBreakGlassPublicJWK InfrastructureBreakGlassPublicJWK::fromPublicKey(const P256PublicKey& key) {
    const Bytes& x963 = key.x963Representation();
    if (x963.size() != 65 || x963[0] != 0x04) refuseBreakGlass("The break-glass public key is not uncompressed P-256");
    return InfrastructureBreakGlassPublicJWK("P-256", "EC", Base64URL::encode(ByteView(x963.data() + 1, 32)),
                                             Base64URL::encode(ByteView(x963.data() + 33, 32)));
}

Bytes InfrastructureBreakGlassPublicJWK::canonicalData() const {
    return StrictJSONValue(Object{{"crv", crv}, {"kty", kty}, {"x", x}, {"y", y}}).canonicalData();
}

std::string InfrastructureBreakGlassPublicJWK::kid() const {
    const Sha256Digest digest = Sha256::hash(canonicalData());
    return Base64URL::encode(ByteView(digest.data(), digest.size()));
}

P256PublicKey InfrastructureBreakGlassPublicJWK::publicKey() const { return P256PublicKey::fromX963(breakGlassPoint(x, y)); }

bool InfrastructureBreakGlassPublicJWK::verify(ByteView signature, ByteView message) const {
    if (signature.size() != 64) refuseBreakGlass("Break-glass signatures must be 64-byte P1363");
    return publicKey().isValidRawSignature(signature, message);
}

InfrastructureBreakGlassKey InfrastructureBreakGlassKey::derive(ByteView seed) {
    if (seed.size() != 32) refuseBreakGlass("The IBGS must be exactly 32 bytes");
    const HmacKey key(SecretBytes(seed.data(), seed.size()));
    for (std::uint32_t counter = 0; counter < 1024; ++counter) {
        Bytes message(Profile::scalarLabel.begin(), Profile::scalarLabel.end());
        for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<std::uint8_t>(counter >> shift));
        Sha256Digest candidate = HmacSha256::authenticationCode(message, key);
        if (!P256KeyAgreementPrivateKey::isValidScalar(ByteView(candidate.data(), candidate.size()))) {
            std::fill(candidate.begin(), candidate.end(), 0);
            continue;
        }
        P256SigningKey signingKey = P256SigningKey::fromRaw(ByteView(candidate.data(), candidate.size()));
        std::fill(candidate.begin(), candidate.end(), 0);
        SecretBytes scalar = signingKey.rawRepresentation().clone();
        InfrastructureBreakGlassPublicJWK jwk = InfrastructureBreakGlassPublicJWK::fromPublicKey(signingKey.publicKey());
        return InfrastructureBreakGlassKey{std::move(signingKey), std::move(scalar), std::move(jwk)};
    }
    throw InfrastructureBreakGlassError::derivationExhausted();
}

namespace InfrastructureBreakGlassVerifier {

InfrastructureBreakGlassVerifiedStatement verify(ByteView envelopeBytes, const InfrastructureBreakGlassPublicJWK& currentPublicJWK,
                                                 const InfrastructureBreakGlassExpectedState& expected, std::int64_t currentTime,
                                                 const std::set<std::string>& consumedNonces) {
    // Envelope.
    if (envelopeBytes.size() > static_cast<std::size_t>(Profile::maximumEnvelopeBytes))
        refuseBreakGlass("The break-glass envelope is oversized");
    const StrictJSONValue envelope = StrictJSONValue::parse(envelopeBytes, Profile::maximumEnvelopeBytes);
    const Bytes canonical = envelope.canonicalData();
    if (!std::equal(canonical.begin(), canonical.end(), envelopeBytes.begin(), envelopeBytes.end()))
        throw RecoveryContractError::invalid("The strict JSON document is not in canonical form");
    const Object& outer = breakGlassObject(envelope, {"schemaVersion", "signature", "signatureProfile", "signingKeyId", "statement"});
    constexpr const char* signerInvalid = "The break-glass envelope profile or signer is invalid";
    if (breakGlassText(outer, "schemaVersion") != Profile::envelopeSchema) refuseBreakGlass(signerInvalid);
    if (breakGlassText(outer, "signatureProfile") != Profile::signatureProfile) refuseBreakGlass(signerInvalid);
    const std::string currentKid = currentPublicJWK.kid();
    if (breakGlassText(outer, "signingKeyId") != currentKid) refuseBreakGlass(signerInvalid);
    if (currentKid != expected.currentBreakGlassKeyId) refuseBreakGlass(signerInvalid);
    const Bytes signature = breakGlassSignature(breakGlassText(outer, "signature"), signerInvalid);
    const StrictJSONValue& statementValue = breakGlassMember(outer, "statement");
    const Bytes statementBytes = statementValue.canonicalData();
    if (!currentPublicJWK.verify(signature, statementBytes)) refuseBreakGlass("The current break-glass signature is invalid");

    // Statement shape.
    const Object& statement = breakGlassObject(statementValue, {"algorithmProfile",
                                                                "currentBreakGlassGeneration",
                                                                "currentBreakGlassKeyId",
                                                                "currentInfrastructureRootKeyId",
                                                                "environment",
                                                                "expires",
                                                                "issuerProfile",
                                                                "nonce",
                                                                "notBefore",
                                                                "recoveryEpoch",
                                                                "replacementInfrastructureRootJwk",
                                                                "replacementInfrastructureRootKeyId",
                                                                "replacementRootProof",
                                                                "schemaVersion",
                                                                "statementType",
                                                                "successorBreakGlassGeneration",
                                                                "successorBreakGlassJwk",
                                                                "successorBreakGlassKeyId",
                                                                "successorVaultManifestDigest",
                                                                "vaultId"});
    const std::string environment = breakGlassText(statement, "environment");
    const std::int64_t notBefore = breakGlassInteger(statement, "notBefore");
    const std::int64_t expires = breakGlassInteger(statement, "expires");
    const std::int64_t recoveryEpoch = breakGlassInteger(statement, "recoveryEpoch");
    const std::int64_t currentGeneration = breakGlassInteger(statement, "currentBreakGlassGeneration");
    const std::int64_t successorGeneration = breakGlassInteger(statement, "successorBreakGlassGeneration");
    const std::string currentRoot = breakGlassText(statement, "currentInfrastructureRootKeyId");
    const std::string currentBreakGlass = breakGlassText(statement, "currentBreakGlassKeyId");
    const std::string replacementRoot = breakGlassText(statement, "replacementInfrastructureRootKeyId");
    const std::string successorBreakGlass = breakGlassText(statement, "successorBreakGlassKeyId");
    const std::string manifestDigest = breakGlassText(statement, "successorVaultManifestDigest");
    const std::string vaultId = breakGlassText(statement, "vaultId");
    const std::string nonce = breakGlassText(statement, "nonce");
    if (breakGlassText(statement, "schemaVersion") != Profile::schemaVersion) refuseBreakGlass(breakGlassTransitionInvalid);
    if (breakGlassText(statement, "statementType") != Profile::statementType) refuseBreakGlass(breakGlassTransitionInvalid);
    if (breakGlassText(statement, "algorithmProfile") != Profile::algorithm) refuseBreakGlass(breakGlassTransitionInvalid);
    if (breakGlassText(statement, "issuerProfile") != Profile::issuerProfile) refuseBreakGlass(breakGlassTransitionInvalid);

    // State transition.
    if ((environment != "synthetic" && environment != "tollhouse-lab" && environment != "production") ||
        environment != expected.environment)
        refuseBreakGlass(breakGlassTransitionInvalid);
    if (notBefore < 0 || expires <= notBefore || expires - notBefore > Profile::maximumValiditySeconds || currentTime < notBefore ||
        currentTime > expires)
        refuseBreakGlass(breakGlassTransitionInvalid);
    if (!isSuccessor(expected.currentRecoveryEpoch, recoveryEpoch)) refuseBreakGlass(breakGlassTransitionInvalid);
    if (currentGeneration != expected.currentBreakGlassGeneration || !isSuccessor(currentGeneration, successorGeneration))
        refuseBreakGlass(breakGlassTransitionInvalid);
    if (currentRoot != expected.currentInfrastructureRootKeyId || currentBreakGlass != expected.currentBreakGlassKeyId ||
        manifestDigest != expected.stagedSuccessorManifestDigest || vaultId != expected.stagedVaultId)
        refuseBreakGlass(breakGlassTransitionInvalid);
    if (!RecoveryVaultProfile::validateDigest(manifestDigest) || !RecoveryVaultProfile::validateVaultId(vaultId))
        refuseBreakGlass(breakGlassTransitionInvalid);
    if (!Base64URL::decode(nonce, 16) || consumedNonces.contains(nonce)) refuseBreakGlass(breakGlassTransitionInvalid);
    for (const std::string* kid : {&currentRoot, &currentBreakGlass, &replacementRoot, &successorBreakGlass})
        if (!RecoveryVaultProfile::validateKeyId(*kid)) refuseBreakGlass(breakGlassTransitionInvalid);
    if (replacementRoot == currentRoot || successorBreakGlass == currentBreakGlass || replacementRoot == successorBreakGlass)
        refuseBreakGlass(breakGlassTransitionInvalid);

    // New keys.
    const InfrastructureBreakGlassPublicJWK replacementJWK =
        parseBreakGlassJWK(breakGlassMember(statement, "replacementInfrastructureRootJwk"));
    const InfrastructureBreakGlassPublicJWK successorJWK = parseBreakGlassJWK(breakGlassMember(statement, "successorBreakGlassJwk"));
    if (replacementJWK.kid() != replacementRoot || successorJWK.kid() != successorBreakGlass)
        refuseBreakGlass("A break-glass JWK does not match its key id");

    // Possession proof.
    const Object& proof = breakGlassObject(breakGlassMember(statement, "replacementRootProof"), {"keyId", "signature", "signatureProfile"});
    constexpr const char* proofInvalid = "The replacement-root proof shape is invalid";
    if (breakGlassText(proof, "keyId") != replacementRoot) refuseBreakGlass(proofInvalid);
    if (breakGlassText(proof, "signatureProfile") != Profile::signatureProfile) refuseBreakGlass(proofInvalid);
    const Bytes proofSignature = breakGlassSignature(breakGlassText(proof, "signature"), proofInvalid);
    const StrictJSONValue challenge(Object{{"currentInfrastructureRootKeyId", currentRoot},
                                           {"environment", environment},
                                           {"expires", expires},
                                           {"nonce", nonce},
                                           {"notBefore", notBefore},
                                           {"recoveryEpoch", recoveryEpoch},
                                           {"replacementInfrastructureRootKeyId", replacementRoot},
                                           {"schemaVersion", Profile::possessionChallengeSchema},
                                           {"successorVaultManifestDigest", manifestDigest},
                                           {"vaultId", vaultId}});
    if (!replacementJWK.verify(proofSignature, challenge.canonicalData())) refuseBreakGlass("Replacement-root possession proof failed");

    return {RecoveryVaultCrypto::digest(statementBytes),
            nonce,
            recoveryEpoch,
            replacementRoot,
            successorGeneration,
            successorBreakGlass,
            manifestDigest,
            vaultId};
}

}  // namespace InfrastructureBreakGlassVerifier

}  // namespace vantle
