/*
 * Converts a P-256 key to its JSON Web Key members and back. Reading checks the text form first,
 * then hands the two coordinates to BrowserCredentialText to build the key; the JSON mapping in
 * both directions runs off the list in fields().
 */
#include "VantleBrowserProtocol/BrowserSecretImportPublicJWK.h"

#include "VantleBrowserProtocol/BrowserCredentialText.h"

namespace vantle {

bool BrowserSecretImportPublicJWK::isWellFormed() const {
    return kty == "EC" && crv == "P-256" && BrowserCredentialText::decodeBase64URL(x, 32) && BrowserCredentialText::decodeBase64URL(y, 32);
}

std::optional<P256PublicKey> BrowserSecretImportPublicJWK::publicKey() const {
    if (!isWellFormed()) return std::nullopt;
    // Both dereferences rely on the check above, which decoded the same strings at the same
    // length.
    return BrowserCredentialText::publicKey(ByteView(*BrowserCredentialText::decodeBase64URL(x, 32)),
                                            ByteView(*BrowserCredentialText::decodeBase64URL(y, 32)));
}

BrowserSecretImportPublicJWK BrowserSecretImportPublicJWK::of(const P256PublicKey& key) {
    // The point is 65 bytes: the 0x04 prefix at 0, x at 1 to 32, y at 33 to 64.
    const Bytes& point = key.x963Representation();
    return BrowserSecretImportPublicJWK{"EC", "P-256", BrowserCredentialText::encodeBase64URL(ByteView(point.data() + 1, 32)),
                                        BrowserCredentialText::encodeBase64URL(ByteView(point.data() + 33, 32)), true};
}

BridgeJSONValue BrowserSecretImportPublicJWK::toJSON() const { return DocumentFields::encode(*this); }

BrowserSecretImportPublicJWK BrowserSecretImportPublicJWK::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserSecretImportPublicJWK>(object);
}

}  // namespace vantle
