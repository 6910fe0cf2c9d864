/*
 * Turns a release request into a signed manifest, or throws an error whose sentence can be shown
 * to the operator. The lane parses the words, fills an operation with the credential reader,
 * pinned key, journal, origin and authenticator, and calls sign, which runs the other steps in a
 * fixed order. The artifact's digest links them: it is shown in the password prompt, compared with
 * a second hash, and written into the signed payload. Refusals are journaled before they are
 * thrown, and the lane turns the exception into an error document and an exit status.
 */
#include "Vantle/InfrastructureControl/OperatorReleaseSigning.h"

#include "Vantle/Lanes/LaneDeviceOwner.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "Vantle/Lanes/OperatorTextCut.h"
#include "Vantle/Operator/Credentials/OperatorCredentialRead.h"
#include "Vantle/Update/ReleaseFeed.h"
#include "VantleOperatorProtocol/OperatorCommandParser.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Crypto/Base64.h"
#include "VantlePlatform/Crypto/Hex.h"
#include "VantlePlatform/Crypto/Sha256Stream.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantleUpdateProtocol/ReleaseTrust.h"

#include <algorithm>

namespace vantle {

using Case = OperatorReleaseSigningError::Case;

// Only invalidRequest and credentialUnavailable use the carried text; for the other listed cases
// it is ignored and a fixed sentence is given.
OperatorReleaseSigningError OperatorReleaseSigningError::make(Case c, std::string carried) {
    switch (c) {
    case Case::invalidRequest:
    case Case::credentialUnavailable: return {c, std::move(carried)};
    case Case::artifactUnavailable: return {c, "The release artifact is unavailable or is not a regular file"};
    case Case::artifactChanged: return {c, "The release artifact changed during authorization; signing was refused"};
    case Case::authenticationFailed: return {c, "Fresh device authentication did not complete; the release was not signed"};
    case Case::invalidSigningKey: return {c, "The stored release-signing credential is not a valid P-256 private scalar"};
    case Case::trustAnchorMismatch: return {c, "The stored release-signing key does not match the public key pinned in this app"};
    case Case::signingFailed: return {c, "The release manifest could not be signed and self-verified"};
    }
    // Reached only by a value outside the listed cases, since each of those returns from the
    // switch.
    return {c, std::move(carried)};
}

namespace {

[[noreturn]] void fail(Case c, std::string carried = {}) { throw OperatorReleaseSigningError::make(c, std::move(carried)); }

// Anything but the first two words becomes "Linux", so this relies on validate having already
// refused other platforms.
std::string platformWord(std::string_view platform) {
    if (platform == "macos") return "macOS";
    if (platform == "windows") return "Windows";
    return "Linux";
}

}  // namespace

// Checks run from the platform to the origin, and the first that fails throws. For example, macos,
// 1.2.3 and "/tmp/App.ZIP" pass, because the extension is lowered to "zip", and the result is the
// origin followed by "/download".
std::string OperatorReleaseSigningOperation::validate(const OperatorReleaseSigningRequest& request, std::string_view releaseOrigin) {
    const std::string& platform = request.platform;
    if (platform != "macos" && platform != "windows" && platform != "linux")
        fail(Case::invalidRequest, "Release platform must be macos, windows or linux");
    if (!OperatorCommandParser::isSemanticVersion(request.version))
        fail(Case::invalidRequest, "Release version must be a semantic x.y.z version");
    const std::string& path = request.artifactPath;
    // The cast keeps bytes of 0x80 and above from comparing as negative where char is signed, so
    // UTF-8 paths pass while control bytes and 0x7f are refused. A path of exactly 4096 bytes is
    // still accepted.
    if (!path.starts_with('/') || path.size() > 4096 ||
        std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        fail(Case::invalidRequest, "Release artifact must be an absolute, bounded path");
    // The leading slash was checked above, so rfind finds one. "/a.zip/" gives an empty component,
    // hence an empty extension, and is refused below.
    const std::string component = path.substr(path.rfind('/') + 1);
    const std::size_t dot = component.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : component.substr(dot + 1);
    // Lowers ASCII letters only, so the outcome does not depend on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (platform == "macos" && extension != "zip") fail(Case::invalidRequest, "A macos release artifact must be a .zip");
    if (platform == "windows" && extension != "exe") fail(Case::invalidRequest, "A windows release artifact must be a .exe");
    if (platform == "linux" && extension != "zip") fail(Case::invalidRequest, "A linux release artifact must be a .zip");
    if (!releaseOrigin.starts_with("https://")) fail(Case::invalidRequest, "The release server's https origin is not set on this computer");
    // Linux names the address the update check accepts for this platform.
    if (platform == "linux") {
        const std::optional<std::string> url = AppUpdater::downloadURL(releaseOrigin);
        if (!url) fail(Case::invalidRequest, "The release server's https origin is not set on this computer");
        return *url;
    }
    // Only macos and windows get this far; linux returned above.
    return std::string(releaseOrigin) + (platform == "macos" ? "/download" : "/download?platform=windows");
}

// Each call opens the path afresh, so the second call in sign also notices a file that was
// replaced under the same name, not just one edited in place.
std::string OperatorReleaseSigningOperation::artifactSHA256(const std::string& path) {
    const FileDescriptor file = FileDescriptor::openRegularForReading(path);
    if (!file.isOpen()) fail(Case::artifactUnavailable);
    const std::optional<Sha256Digest> digest = Sha256Stream::hashToEnd(file.get(), std::size_t{1} << 20);
    if (!digest) fail(Case::artifactUnavailable);
    return Hex::encode(ByteView(digest->data(), digest->size()));
}

// Checks the form of the text only. Whether the 32 bytes make a usable private key is left to the
// key construction in sign, where a throw becomes invalidSigningKey.
std::optional<SecretBytes> OperatorReleaseSigningOperation::decodePrivateScalar(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    // The length is exact after trimming: a trailing line feed is tolerated, but a "0x" prefix
    // makes 66 characters and is refused. It also keeps the indexing below within the text, whose
    // last index is 2 * 31 + 1 = 63.
    if (text.size() != 64) return std::nullopt;
    SecretBytes scalar(32);
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit of a pair is the high half: "a3" gives 10 * 16 + 3 = 163.
        scalar.data()[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return scalar;
}

// The cheap checks come first, then the password, and the credential is read only after the
// artifact has been found unchanged. Moving the read earlier would bring the secret into memory
// for requests that are then refused.
ReleaseManifest OperatorReleaseSigningOperation::sign(const OperatorReleaseSigningRequest& request, const std::string& caller) const {
    // A missing journal is skipped and a throwing one is swallowed, so auditing neither changes
    // the result nor replaces the error that is being reported.
    const auto audit = [&](OperatorAuditOutcome outcome) {
        if (!journal) return;
        try {
            journal(OperatorAuditEntry(caller, credentialName, OperatorAuditLane::internalOperation, outcome, Clock::system().now()));
        } catch (...) {
        }
    };
    // Runs a step and returns its value; if it throws, the given outcome is journaled and the same
    // exception goes on unchanged.
    const auto failing = [&](OperatorAuditOutcome outcome, auto&& step) {
        try {
            return step();
        } catch (...) {
            audit(outcome);
            throw;
        }
    };
    // Validated before hashing, so a malformed request never opens the artifact. The URL obtained
    // here is the one signed later.
    const std::string url = failing(OperatorAuditOutcome::policyRefused, [&] { return validate(request, releaseOrigin); });
    const std::string digest = failing(OperatorAuditOutcome::sourceError, [&] { return artifactSHA256(request.artifactPath); });

    // Built from the first digest, so the owner's approval is tied to specific bytes and not just
    // to a version or path.
    const std::string reason = "Sign Vantle " + platformWord(request.platform) + " release " + request.version + " with SHA-256 " + digest;
    try {
        // Thrown inside the try so that a missing authenticator ends exactly like a refused
        // password: the same audit outcome and the same error.
        if (!authenticator) throw std::runtime_error("no authenticator");
        authenticator->evaluateDeviceOwner(reason);
    } catch (...) {
        audit(OperatorAuditOutcome::authenticationFailed);
        fail(Case::authenticationFailed);
    }
    // The dialog can stay open for any length of time, so the file is hashed again after it
    // closes. Without this, the approved digest could differ from what the path now holds.
    const std::string again = failing(OperatorAuditOutcome::sourceError, [&] { return artifactSHA256(request.artifactPath); });
    if (again != digest) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::artifactChanged);
    }

    // Declared outside the try because the decoding below still needs it.
    SecretBytes stored;
    try {
        stored = OperatorCredentialReadOperation(reader).readForInternalOperation(
            credentialName, OperatorCredentialInternalOperation::releaseManifestSigning);
    } catch (const OperatorReadError& error) {
        using R = OperatorReadError::Case;
        // Three read errors keep an audit outcome of their own; every other kind is recorded as
        // keychainError.
        const OperatorAuditOutcome outcome = error.kind() == R::unknownCredential       ? OperatorAuditOutcome::unknownCredential
                                             : error.kind() == R::deliveryPolicyRefused ? OperatorAuditOutcome::policyRefused
                                             : error.kind() == R::notStored             ? OperatorAuditOutcome::notStored
                                                                                        : OperatorAuditOutcome::keychainError;
        audit(outcome);
        fail(Case::credentialUnavailable, OperatorTextCut::prefix(error.what(), 300));
    } catch (...) {
        audit(OperatorAuditOutcome::keychainError);
        fail(Case::credentialUnavailable, "The release-signing credential could not be read");
    }

    // The scalar lives in wiping bytes from here on, on success and on every failure.
    const std::optional<SecretBytes> scalar =
        decodePrivateScalar(std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
    if (!scalar) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::invalidSigningKey);
    }
    std::optional<P256SigningKey> key;
    try {
        key.emplace(P256SigningKey::fromRaw(ByteView(scalar->data(), scalar->size())));
    } catch (...) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::invalidSigningKey);
    }
    // With no pinned key there is nothing to compare against, so that is refused too; the test
    // order also keeps an empty optional from being dereferenced. The comparison uses the public
    // key derived from the stored scalar, so a well-formed but different key stops here, before it
    // signs anything.
    if (!trustedPublicKey || !(key->publicKey() == *trustedPublicKey)) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::trustAnchorMismatch);
    }

    ReleaseManifest manifest;
    manifest.schemaVersion = std::string(ReleaseManifest::schema);
    manifest.platform = request.platform;
    manifest.version = request.version;
    // This is the digest the owner saw; the second hash was only compared with it.
    manifest.sha256 = digest;
    manifest.url = url;
    manifest.publicKeyId = ReleaseTrust::publicKeyId(trustedPublicKey->x963Representation());
    try {
        // The payload is built from platform, version, digest and URL. The schema version and key
        // id are not passed to it, so changing how those four are combined affects both signing
        // and verification.
        manifest.signature =
            Base64::encode(key->sign(ReleaseManifest::signingPayload(manifest.platform, manifest.version, manifest.sha256, manifest.url)));
    } catch (...) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::signingFailed);
    }
    // Checked as a client checks it: the id afresh, the signature strict base64 of a raw
    // signature that the pinned key accepts over the payload rebuilt from the manifest.
    if (manifest.publicKeyId != ReleaseTrust::publicKeyId(trustedPublicKey->x963Representation()) || !manifest.verify(*trustedPublicKey)) {
        audit(OperatorAuditOutcome::policyRefused);
        fail(Case::signingFailed);
    }
    // Recorded only once the manifest has passed its own verification, so a success entry never
    // stands for a signature that failed the check.
    audit(OperatorAuditOutcome::success);
    return manifest;
}

namespace OperatorReleaseSigningLane {

// The first argument is the lane's flag and is replaced by the parser's own word, so {flag, a, b}
// becomes {"sign-release", a, b}. The empty case adds nothing, which keeps the iterator from
// passing the end.
int run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"sign-release"};
    words.insert(words.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    OperatorCommand command;
    try {
        command = OperatorCommandParser::parse(words);
        // The parser can yield other kinds of command, so the kind is checked before its release
        // fields are used.
        if (command.kind != OperatorCommand::Case::signRelease) throw std::runtime_error("Invalid release-signing command");
    } catch (const std::exception& error) {
        // Returns before the audit store, the credential reader or the dialog is set up, so a
        // grammar error has no effect beyond its output and status 64.
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), 500), 64);
    }
    const OperatorAuditStore auditStore;
    const std::string caller = ParentChainCallerNamer::ofThisProcess();
    OperatorReleaseSigningOperation operation;
    operation.reader = std::make_shared<KeychainOperatorCredentialReader>(OperatorCredentialKeychain::current());
    operation.trustedPublicKey = ReleaseTrust::builtInKey();
    operation.journal = auditStore.journal();
    operation.releaseOrigin = AppUpdater::releaseBaseURL();
    try {
        // The password dialog is this run's, asked on this thread.
        if (const std::optional<std::string> unavailable = LaneDeviceOwner::unavailableReason()) throw std::runtime_error(*unavailable);
        operation.authenticator = LaneDeviceOwner::authenticator();
    } catch (...) {
        // Not reported here: sign still validates and hashes first, then meets the null
        // authenticator, journals authenticationFailed and throws. An invalid request is therefore
        // reported as such even where no dialog is possible.
        operation.authenticator = nullptr;
    }
    try {
        const ReleaseManifest manifest = operation.sign({command.platform, command.version, command.artifactPath}, caller);
        // Inside the try, so a failure while building or writing the document also ends with
        // status 1.
        OperatorLaneOutput::emit(manifest.toJSON());
        return 0;
    } catch (const std::exception& error) {
        return OperatorLaneOutput::fail(OperatorTextCut::prefix(error.what(), 500), 1);
    }
}

}  // namespace OperatorReleaseSigningLane

}  // namespace vantle
