#include "VantleBrowserProtocol/BrowserCredentialEnvelope.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialText.h"
#include "VantleBrowserProtocol/BrowserSeal.h"
#include "VantleDocuments/AgentGrammar.h"
#include "VantlePlatform/Crypto/AesGcm.h"
#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

namespace {

[[noreturn]] void refuseImport(std::string message) { throw BrowserCredentialError::invalid(std::move(message)); }

constexpr std::size_t maximumImportValueBytes = 16384;

}  // namespace

BridgeJSONValue BrowserSecretImportBinding::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretImportBinding BrowserSecretImportBinding::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretImportBinding>(object);
}

BrowserSecretImportRequest BrowserSecretImportRequest::parse(ByteView bytes, std::chrono::system_clock::time_point now) {
    if (bytes.empty() || bytes.size() > maxBytes) refuseImport("The browser secret request is empty or too large");
    BrowserSecretImportRequest request;
    try {
        request = decode(BridgeJSON::decode(bytes));
    } catch (const DocumentError&) {
        refuseImport("The browser secret request is not valid JSON");
    }
    request.validate(now);
    return request;
}

void BrowserSecretImportRequest::validate(std::chrono::system_clock::time_point now) const {
    if (version != BrowserSecretImportEnvelope::version || algorithm != BrowserSecretImportEnvelope::algorithm ||
        binding.purpose != "password-fill") {
        refuseImport("The browser secret request uses an unsupported protocol");
    }
    using AgentGrammar::isIdentifier;
    if (!isIdentifier(binding.keyId, 128) || !isIdentifier(binding.sessionId, 128) || !isIdentifier(binding.namespaceId, 128) ||
        !isIdentifier(binding.provider, 64) || !isIdentifier(binding.transactionId, 128) || !isIdentifier(binding.project, 128) ||
        !isIdentifier(binding.field, 128) || !BrowserCredentialText::isConnectorDigest(binding.connectorDigest)) {
        refuseImport("The browser secret binding contains an invalid identifier");
    }
    if (!BrowserCredentialText::isSingleLine(binding.target, 512)) refuseImport("The browser secret target is invalid");
    if (!BrowserCredentialText::isCanonicalHTTPSOrigin(binding.origin))
        refuseImport("The browser secret origin is not a canonical HTTPS origin");
    const auto expiresAt = BrowserCredentialText::parseInternetDate(binding.expiresAt);
    if (!expiresAt || !BrowserCredentialText::isWithinWindow(*expiresAt, now, 600.0))
        refuseImport("The browser secret request is expired or too long-lived");
    if (!publicKeyJwk.isWellFormed()) refuseImport("The browser secret recipient key is not a public P-256 key");
    if (!publicKeyJwk.publicKey()) refuseImport("The browser secret recipient point is invalid");
}

Bytes BrowserSecretImportRequest::canonicalAdditionalData() const { return BrowserSeal::additionalData(algorithm, binding, version); }

BridgeJSONValue BrowserSecretImportRequest::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretImportRequest BrowserSecretImportRequest::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretImportRequest>(object);
}

BridgeJSONValue BrowserSecretImportEnvelope::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretImportEnvelope BrowserSecretImportEnvelope::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretImportEnvelope>(object);
}

BrowserSecretImportEnvelope BrowserCredentialEnvelopeOperation::makeEnvelope(const BrowserSecretImportRequest& request, ByteView value,
                                                                             std::chrono::system_clock::time_point now) const {
    request.validate(now);
    const BrowserSecretImportBinding& binding = request.binding;
    const std::string prefix = BrowserCredentialText::projectFieldPrefix(binding.project);
    if (binding.field.compare(0, prefix.size(), prefix) != 0 || binding.field.size() < prefix.size())
        refuseImport("The browser credential field is not scoped to its project");
    const std::optional<BrowserCredentialRegistration> registration = registrations_.registration(binding.provider);
    if (!registration || registration->digest != binding.connectorDigest)
        refuseImport("This exact browser connector is not trusted on " + std::string(PlatformWords::thisComputer));
    if (!registration->manifest.permits(binding.field, binding.origin, binding.target))
        refuseImport("The trusted browser connector does not permit this field, origin, and target");
    const P256PublicKey recipient = *request.publicKeyJwk.publicKey();
    const P256KeyAgreementPrivateKey ephemeral = P256KeyAgreementPrivateKey::generate();
    const SecretBytes shared = ephemeral.sharedSecret(recipient);
    const Bytes salt = SecureRandom::bytes(16);
    const Bytes nonce = SecureRandom::bytes(AesGcm::nonceByteCount);
    const Bytes additionalData = request.canonicalAdditionalData();
    const AesGcmKey key = BrowserSeal::key(shared, ByteView(salt), ByteView(additionalData));
    if (value.empty() || value.size() > maximumImportValueBytes) refuseImport("The browser credential does not meet the value size rules");
    const Bytes box = BrowserSeal::seal(value, key, ByteView(nonce), ByteView(additionalData));
    return BrowserSecretImportEnvelope{std::string(BrowserSecretImportEnvelope::version),
                                       std::string(BrowserSecretImportEnvelope::algorithm),
                                       binding,
                                       BrowserSecretImportPublicJWK::of(ephemeral.publicKey()),
                                       BrowserCredentialText::encodeBase64URL(ByteView(salt)),
                                       BrowserCredentialText::encodeBase64URL(ByteView(nonce)),
                                       BrowserCredentialText::encodeBase64URL(ByteView(box))};
}

}  // namespace vantle
