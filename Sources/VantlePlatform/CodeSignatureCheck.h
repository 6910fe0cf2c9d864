#pragma once

// The checks of the bundle's own code on Linux, where no system signature exists: the signed
// manifest of a bundle must verify under a leaf that the trusted policy pins, that is unexpired
// and that chains to the pinned root for code signing; each executable must hash to its
// manifest digest; a running process must run exactly that file from a root-owned install.
// Every failure is a PrivateCodeSigningPolicyError with the check's name as its detail.

#include "VantlePlatform/Bytes.h"
#include "VantlePlatform/CodeSigningManifest.h"
#include "VantlePlatform/CodeSigningPolicyDocument.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// What the checks trust: a decoded policy and the resource folder that holds its leaf
// certificates and the root certificate. Always the checking program's own bundle, never the
// bundle under check.
struct CodeSigningTrust {
    CodeSigningPolicyDocument policy;
    std::filesystem::path resourcesFolder;

    // The bundle's Contents/Resources policy; unavailable or invalidPolicy.
    static CodeSigningTrust ofBundle(const std::filesystem::path& bundleRoot);
    // The running program's own bundle resources.
    static CodeSigningTrust ofRunningBundle();
};

struct VerifiedCodeSigningManifest {
    CodeSigningManifest manifest;
    CodeSigningLeafPin signer;
};

namespace CodeSignatureCheck {

// A leaf certificate evaluated alone under the root: the chain verifies at now, the leaf is no
// CA, is not self-issued, allows digital signatures and carries the code-signing extended key
// usage, and its key is P-256.
bool leafIsTrustedForCodeSigning(ByteView leafDER, ByteView rootDER, CodeSigningClock::time_point now);

// The first common name of the certificate's subject, as UTF-8 text; nothing for bytes that are
// not exactly one DER certificate, or a subject without a common name.
std::optional<std::string> certificateCommonName(ByteView der);

// The manifest of the bundle at bundleRoot, when its signature verifies under a trusted leaf of
// the policy whose certificate matches its pins and is trusted for code signing.
std::optional<VerifiedCodeSigningManifest> verifiedManifest(const std::string& bundleRoot, const CodeSigningTrust& trust,
                                                            CodeSigningClock::time_point now);

// An app bundle on disk: complete, exactly the five executables, no symbolic link, no set-id bit
// or file capability on an executable, every digest and the tree digest as signed.
void verifyBundleOnDisk(const std::string& bundleRoot, const CodeSigningTrust& trust, CodeSigningClock::time_point now);

// The process runs the named component's executable at expectedExecutable, from a signed,
// root-owned bundle, and that file hashes to its signed digest.
void verifyRunningProcess(pid_t pid, const std::string& expectedExecutable, std::string_view componentName,
                          const CodeSigningTrust& trust, CodeSigningClock::time_point now);

// True when the bundle, every object in it and every folder above it up to "/" belong to root
// and are writable by no group and no other user.
bool isProtectedInstall(const std::string& bundleRoot);

// The bundle tree digest that the manifest records: the whole tree, manifest files left out.
std::string signedTreeDigest(const std::string& bundleRoot);

}  // namespace CodeSignatureCheck

}  // namespace vantle
