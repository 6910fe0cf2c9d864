/*
 * Checks running processes, app bundles and the active signing leaf against the signing policy.
 * The short overloads fill in this program's own resource folder and pass on to the longer ones,
 * which pair the policy with that folder and hand process and bundle checks to CodeSignatureCheck.
 * The leaf check compares the certificate with its pins here and asks CodeSignatureCheck only for
 * the common name and the trust decision. Failed checks are reported by throwing; the parent check
 * also returns false when the parent relation does not hold.
 */
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/AppParentCheck.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/PlainFile.h"

namespace vantle::PrivateCodeVerifier {

namespace {

// The policy is copied into shared ownership, so the trust does not depend on how long the
// caller's policy lives.
CodeSigningTrust trustOf(const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder) {
    return CodeSigningTrust{std::make_shared<const PrivateCodeSigningPolicy>(policy), resourcesFolder};
}

}  // namespace

void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, Clock::time_point now, std::optional<RecordedProcessIds> recorded) {
    verifyRunningProcess(pid, expectedExecutable, componentName, policy, BundleResources::resourcesFolder(), now, recorded);
}

void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder, Clock::time_point now,
                          std::optional<RecordedProcessIds> recorded) {
    CodeSignatureCheck::verifyRunningProcess(pid, expectedExecutable, componentName, trustOf(policy, resourcesFolder), now, recorded);
}

bool verifyParentProcess(pid_t parent, const std::string& expectedExecutable, const PrivateCodeSigningPolicy& policy) {
    const auto recorded = AppParentCheck::recordedIdsOf(parent);
    // The parent relation is tested after the ids are read, which shows they were read while that
    // process was still the parent. Testing first would leave a gap in which it could end and its
    // number pass to another process.
    if (!recorded || ProcessIdentity::parentProcess() != parent) return false;
    // A signature failure throws from here, so callers must handle an exception as well as a false
    // result.
    verifyRunningProcess(parent, expectedExecutable, "main", policy, Clock::now(), recorded);
    // A parent that ended during the checks left this process to another.
    return ProcessIdentity::parentProcess() == parent;
}

std::string shownExecutableOrInstalledApp(pid_t pid) {
    const auto shown = ProcessIdentity::executablePath(pid);
    // Normalising works on the text alone and does not touch the disk: "/A/./B" becomes "/A/B".
    return shown ? std::filesystem::path(*shown).lexically_normal().string()
                 : BundleLayout::pathIn(Locations::installedApp(), BundleLayout::appExecutable);
}

void verifyInstallableApp(const std::string& app, const PrivateCodeSigningPolicy& policy, Clock::time_point now) {
    verifyInstallableApp(app, policy, BundleResources::resourcesFolder(), now);
}

void verifyInstallableApp(const std::string& app, const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder,
                          Clock::time_point now) {
    CodeSignatureCheck::verifyBundleOnDisk(app, trustOf(policy, resourcesFolder), now);
}

void verifyActiveLeafCodeSigningTrust(const PrivateCodeSigningPolicy& policy) {
    verifyActiveLeafCodeSigningTrust(policy, BundleResources::resourcesFolder(), Clock::now());
}

void verifyActiveLeafCodeSigningTrust(const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder,
                                      Clock::time_point now) {
    using Case = PrivateLegacyBootstrapError::Case;
    // The same instant selects the leaf and later judges its trust, so both answers refer to one
    // moment.
    const auto& leaf = policy.activeLeaf(now);
    // The resource is looked up under its exact name, with no extension added.
    auto der = readPlainFile(resourcesFolder / leaf.certificateResource);
    if (!der) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    // The digests cover the whole file, so the resource must hold exactly the pinned certificate
    // bytes.
    if (sha256Hex(*der) != leaf.sha256) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    if (sha1Hex(*der) != leaf.sha1) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    auto commonName = CodeSignatureCheck::certificateCommonName(*der);
    // A certificate whose common name cannot be read fails just like one with a different name.
    if (!commonName || *commonName != leaf.commonName) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    auto root = readPlainFile(resourcesFolder / std::string(CodeSigningManifest::rootCertificateResourceName));
    // A missing root file is reported as an untrusted leaf, not as an invalid policy, because
    // without the root no trust can be established.
    if (!root || !CodeSignatureCheck::leafIsTrustedForCodeSigning(*der, *root, now)) {
        throw PrivateLegacyBootstrapError(Case::untrustedSigningLeaf);
    }
}

}  // namespace vantle::PrivateCodeVerifier
