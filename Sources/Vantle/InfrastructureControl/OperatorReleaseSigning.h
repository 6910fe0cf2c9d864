#pragma once

// Signing a release manifest with the stored release-signing credential: the artifact hashed,
// the device owner shown that digest and asked for their password, the artifact hashed again (a
// change in between is refused), the credential read only then, its key checked against the
// release key pinned in this app, and the manifest signed and checked as an updating client would
// check it. Every outcome is recorded in the operator audit; the scalar is wiped before return.

#include "VantleOperatorProtocol/OperatorAuditStore.h"
#include "VantleOperatorProtocol/OperatorCredentialCustody.h"
#include "VantlePlatform/Crypto/P256.h"
#include "VantlePlatform/Session/DeviceAuthenticationEvaluating.h"
#include "VantleUpdateProtocol/ReleaseManifest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct OperatorReleaseSigningRequest {
    std::string platform;  // "macos", "windows" or "linux"
    std::string version;
    std::string artifactPath;
};

enum class OperatorReleaseSigningErrorCase {
    invalidRequest,
    credentialUnavailable,
    artifactUnavailable,
    artifactChanged,
    authenticationFailed,
    invalidSigningKey,
    trustAnchorMismatch,
    signingFailed
};

class OperatorReleaseSigningError : public CaseError<OperatorReleaseSigningErrorCase> {
public:
    static OperatorReleaseSigningError make(Case c, std::string carried = {});

private:
    OperatorReleaseSigningError(Case c, std::string message) : CaseError(c, message) {}
};

struct OperatorReleaseSigningOperation {
    static constexpr std::string_view credentialName = "release-signing";

    std::shared_ptr<OperatorCredentialReading> reader;
    std::shared_ptr<DeviceAuthenticationEvaluating> authenticator;
    std::optional<P256PublicKey> trustedPublicKey;
    OperatorAuditJournal journal;
    // The release server's https origin (the update checks' base); each platform's download
    // address is below it.
    std::string releaseOrigin;

    ReleaseManifest sign(const OperatorReleaseSigningRequest& request, const std::string& caller) const;

    // The download URL of the request's platform; invalidRequest at the first unmet rule.
    static std::string validate(const OperatorReleaseSigningRequest& request, std::string_view releaseOrigin);
    // 64 lower-case hex digits; artifactUnavailable for anything but a regular file (a link is
    // not followed) or a failed read.
    static std::string artifactSHA256(const std::string& path);
    // Exactly 64 hex digits (either case) after trimming white space: the 32 bytes.
    static std::optional<SecretBytes> decodePrivateScalar(std::string_view text);
};

namespace OperatorReleaseSigningLane {
inline constexpr std::string_view flag = "--operator-sign-release";
// The lane: the operator grammar's sign-release words after the flag; the signed manifest on
// stdout (0), an error document (1), a grammar error (64).
int run(const std::vector<std::string>& arguments);
}  // namespace OperatorReleaseSigningLane

}  // namespace vantle
