#include "VantleUpdateProtocol/ReleaseManifest.h"

#include "VantleDocuments/StrictJSON.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Text/Unicode.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace vantle {

namespace {

[[noreturn]] void invalidManifest() { throw ReleaseManifestError(ReleaseManifestError::Case::invalidManifest); }

constexpr std::size_t manifestDigestLength = 64;
constexpr std::string_view manifestKeyIdPrefix = "rel_";
constexpr std::size_t manifestKeyIdCharacters = 20;

// The member of that exact name; the object's lookup would also find a canonically equivalent key
// (a Kelvin sign for the "K" of "publicKeyId"), which is not the member's name.
const StrictJSONText& manifestText(const StrictJSONObject& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end() || member->first.view() != name) invalidManifest();
    const StrictJSONText* text = member->second.string();
    if (text == nullptr) invalidManifest();
    return *text;
}

}  // namespace

ReleaseManifestError::ReleaseManifestError(Case c) : CaseError(c, "The release manifest is invalid.") {}

ReleaseManifest ReleaseManifest::decodeStrict(ByteView bytes) {
    std::optional<StrictJSONValue> document;
    try {
        document = StrictJSONValue::parse(bytes, maximumDocumentBytes);
    } catch (const StrictJSONError&) {
        invalidManifest();
    }
    const StrictJSONObject* object = document->object();
    if (object == nullptr) invalidManifest();
    // Seven members, each found under its exact name: no key is missing and none is extra.
    if (object->size() != std::tuple_size_v<decltype(fields())>) invalidManifest();
    ReleaseManifest manifest;
    std::apply([&](const auto&... field) { ((manifest.*(field.member) = manifestText(*object, field.name).str()), ...); }, fields());

    if (manifest.schemaVersion != schema) invalidManifest();
    if (manifest.sha256.size() != manifestDigestLength || !std::all_of(manifest.sha256.begin(), manifest.sha256.end(), Hex::isLowerDigit))
        invalidManifest();
    // The characters after the prefix are not examined here: verification compares the whole id.
    if (!manifest.publicKeyId.starts_with(manifestKeyIdPrefix) || Unicode::graphemeCount(manifest.publicKeyId) != manifestKeyIdCharacters)
        invalidManifest();
    if (manifest.signature.size() > maximumSignatureBytes) invalidManifest();
    return manifest;
}

Bytes ReleaseManifest::signingPayload(std::string_view platform, std::string_view version, std::string_view sha256, std::string_view url) {
    std::string text(schema);
    for (std::string_view part : {platform, version, sha256, url}) {
        text += '|';
        text += part;
    }
    return Bytes(text.begin(), text.end());
}

bool ReleaseManifest::verify(const P256PublicKey& key) const noexcept {
    try {
        if (schemaVersion != schema) return false;
        if (publicKeyId != ReleaseTrust::publicKeyId(key.x963Representation())) return false;
        // Strict: padded standard alphabet, no white space, no stray bits in the last character.
        const std::optional<Bytes> raw = Base64::decode(signature, Base64::standard);
        if (!raw) return false;
        return key.isValidRawSignature(*raw, signingPayload(platform, version, sha256, url));
    } catch (const std::exception&) {
        return false;
    }
}

bool ReleaseManifest::verifyBakedIn() const noexcept {
    const std::optional<P256PublicKey> key = ReleaseTrust::builtInKey();
    return key && verify(*key);
}

}  // namespace vantle
