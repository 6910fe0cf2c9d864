// The signed release manifest, which comes from the release server or a file a person names.
// Every refusal is invalidManifest with its sentence. A manifest that is read holds the shape the
// reader promises, writes back to bytes that read to an equal manifest, and its check against the
// release key answers without throwing.

#include "FuzzCheck.h"

#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace vantle;
using vantle::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<ReleaseManifest> manifest;
    try {
        manifest = ReleaseManifest::decodeStrict(ByteView(data, size));
    } catch (const ReleaseManifestError& error) {
        require(error.kind() == ReleaseManifestError::Case::invalidManifest, "a refused manifest is invalidManifest");
        require(fuzz::says(error.what(), "The release manifest is invalid."), "invalidManifest carries its sentence");
        return 0;
    }
    require(size <= static_cast<std::size_t>(ReleaseManifest::maximumDocumentBytes), "no manifest over the bound is read");
    require(manifest->schemaVersion == ReleaseManifest::schema, "a manifest read has the schema");
    require(manifest->sha256.size() == 64 && std::all_of(manifest->sha256.begin(), manifest->sha256.end(), Hex::isLowerDigit),
            "a manifest read names its artifact by 64 lower-case hex digits");
    require(manifest->publicKeyId.starts_with("rel_"), "a manifest read names a release key id");
    require(manifest->signature.size() <= ReleaseManifest::maximumSignatureBytes, "a manifest read has a bounded signature");
    const Bytes written = BridgeJSON::encode(manifest->toJSON());
    std::optional<ReleaseManifest> again;
    try {
        again = ReleaseManifest::decodeStrict(written);
    } catch (const ReleaseManifestError&) {
        fuzz::fail("a manifest read and written back is read again");
    }
    require(*again == *manifest, "the written manifest reads back equal");
    require(again->verifyBakedIn() == manifest->verifyBakedIn(), "writing a manifest back does not change whether it verifies");
    return 0;
}
