#pragma once

// The signed release manifest, "vantle.release.v1": the one document that says which artifact may
// be installed (its version, its download URL and its SHA-256).
//
// New callers decode with decodeStrict first, then check what their own rules need (the platform
// with isForThisPlatform(), the URL, the version), and call verifyBakedIn() last. decodeStrict
// alone proves nothing about who wrote the manifest.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantlePlatform/Base/Bytes.h"
#include "VantlePlatform/Base/Error.h"
#include "VantlePlatform/Crypto/P256.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace vantle {

enum class ReleaseManifestErrorCase { invalidManifest };

// Every refusal of ReleaseManifest::decodeStrict, whatever its cause; the cause is not kept.
class ReleaseManifestError : public CaseError<ReleaseManifestErrorCase> {
public:
    explicit ReleaseManifestError(Case c);  // "The release manifest is invalid."
};

struct ReleaseManifest {
    static constexpr std::string_view schema = "vantle.release.v1";
    // The platform this port's own paths accept; a manifest for any other is refused there.
    static constexpr std::string_view thisPlatform = "linux";
    static constexpr std::size_t maximumSignatureBytes = 256;
    // The reader's bound on the whole document: far above any manifest (a few hundred bytes), so
    // that outside bytes cannot make the reader hold more.
    static constexpr std::int64_t maximumDocumentBytes = 262144;

    std::string schemaVersion;
    std::string platform;
    std::string version;
    std::string sha256;
    std::string url;
    std::string publicKeyId;
    std::string signature;

    static constexpr auto fields() {
        return std::make_tuple(
            DocumentFields::field("schemaVersion", &ReleaseManifest::schemaVersion),
            DocumentFields::field("platform", &ReleaseManifest::platform), DocumentFields::field("version", &ReleaseManifest::version),
            DocumentFields::field("sha256", &ReleaseManifest::sha256), DocumentFields::field("url", &ReleaseManifest::url),
            DocumentFields::field("publicKeyId", &ReleaseManifest::publicKeyId),
            DocumentFields::field("signature", &ReleaseManifest::signature));
    }

    // One JSON object (strict grammar, at most maximumDocumentBytes) whose keys are exactly the
    // seven fields, each a string; schemaVersion the schema; sha256 64 lower-case hex digits;
    // publicKeyId "rel_" and 20 characters in all; signature at most 256 bytes. Platform, version
    // and URL are not examined. Throws ReleaseManifestError(invalidManifest) at the first fault.
    static ReleaseManifest decodeStrict(ByteView bytes);

    // The seven fields under their own names.
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }

    // The UTF-8 bytes "vantle.release.v1|<platform>|<version>|<sha256>|<url>", joined as they
    // stand: no escaping, no trailing separator.
    static Bytes signingPayload(std::string_view platform, std::string_view version, std::string_view sha256, std::string_view url);

    // True when the schema is this one, publicKeyId is the key's id, and the signature is strict
    // standard base64 of a raw 64-byte ECDSA P-256 signature by the key over the signing payload.
    // Looks at neither platform, version nor URL. Never throws.
    bool verify(const P256PublicKey& key) const noexcept;
    // verify() with the release key built into the app; false when the build carries none.
    bool verifyBakedIn() const noexcept;

    bool isForThisPlatform() const noexcept { return platform == thisPlatform; }

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

}  // namespace vantle
