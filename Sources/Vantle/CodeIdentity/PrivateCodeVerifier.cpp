#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"

#include "Vantle/CodeIdentity/PrivateLegacyBootstrapError.h"
#include "VantlePlatform/BundleResources.h"
#include "VantlePlatform/BundleTree.h"
#include "VantlePlatform/CodeSignatureCheck.h"

#include <openssl/x509.h>

#include <memory>

namespace vantle::PrivateCodeVerifier {

namespace {

CodeSigningTrust trustOf(const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder) {
    return CodeSigningTrust{policy, resourcesFolder};
}

std::optional<std::string> commonNameOf(ByteView der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
    if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, value);
    if (length < 0) return std::nullopt;
    std::string name(reinterpret_cast<char*>(text), static_cast<std::size_t>(length));
    OPENSSL_free(text);
    return name;
}

}  // namespace

void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, Clock::time_point now) {
    verifyRunningProcess(pid, expectedExecutable, componentName, policy, BundleResources::resourcesFolder(), now);
}

void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const PrivateCodeSigningPolicy& policy, const std::filesystem::path& resourcesFolder, Clock::time_point now) {
    CodeSignatureCheck::verifyRunningProcess(pid, expectedExecutable, componentName, trustOf(policy, resourcesFolder), now);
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
    const auto& leaf = policy.activeLeaf(now);
    // The resource is looked up under its exact name, with no extension added.
    auto der = readPlainFile(resourcesFolder / leaf.certificateResource);
    if (!der) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    if (sha256Hex(*der) != leaf.sha256) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    if (sha1Hex(*der) != leaf.sha1) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    auto commonName = commonNameOf(*der);
    if (!commonName || *commonName != leaf.commonName) throw PrivateLegacyBootstrapError(Case::invalidPolicy);
    auto root = readPlainFile(resourcesFolder / std::string(CodeSigningManifest::rootCertificateResourceName));
    if (!root || !CodeSignatureCheck::leafIsTrustedForCodeSigning(*der, *root, now)) {
        throw PrivateLegacyBootstrapError(Case::untrustedSigningLeaf);
    }
}

}  // namespace vantle::PrivateCodeVerifier
