#include "VantleBrowserProtocol/BrowserSecretImportPublicJWK.h"

#include "VantleBrowserProtocol/BrowserCredentialText.h"

namespace vantle {

bool BrowserSecretImportPublicJWK::isWellFormed() const {
    return kty == "EC" && crv == "P-256" && BrowserCredentialText::decodeBase64URL(x, 32) && BrowserCredentialText::decodeBase64URL(y, 32);
}

std::optional<P256PublicKey> BrowserSecretImportPublicJWK::publicKey() const {
    if (!isWellFormed()) return std::nullopt;
    return BrowserCredentialText::publicKey(ByteView(*BrowserCredentialText::decodeBase64URL(x, 32)),
                                            ByteView(*BrowserCredentialText::decodeBase64URL(y, 32)));
}

BrowserSecretImportPublicJWK BrowserSecretImportPublicJWK::of(const P256PublicKey& key) {
    const Bytes& point = key.x963Representation();
    return BrowserSecretImportPublicJWK{"EC", "P-256", BrowserCredentialText::encodeBase64URL(ByteView(point.data() + 1, 32)),
                                        BrowserCredentialText::encodeBase64URL(ByteView(point.data() + 33, 32)), true};
}

BridgeJSONValue BrowserSecretImportPublicJWK::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("kty", kty);
    object.set("crv", crv);
    object.set("x", x);
    object.set("y", y);
    object.set("ext", ext);
    return object;
}

BrowserSecretImportPublicJWK BrowserSecretImportPublicJWK::decode(const nlohmann::json& object) {
    return BrowserSecretImportPublicJWK{BridgeJSON::requiredString(object, "kty"), BridgeJSON::requiredString(object, "crv"),
                                        BridgeJSON::requiredString(object, "x"), BridgeJSON::requiredString(object, "y"),
                                        BridgeJSON::optionalBool(object, "ext")};
}

}  // namespace vantle
