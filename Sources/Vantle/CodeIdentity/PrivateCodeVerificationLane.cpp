#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleAgentProtocol/ProtectedPipeWrite.h"
#include "VantlePlatform/BundleResources.h"
#include "VantlePlatform/BundleTree.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/ProcessIdentity.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantle::PrivateCodeVerificationLane {

namespace {

constexpr int exitOK = 0;
constexpr int exitUsage = 64;
constexpr int exitFailed = 78;

constexpr std::string_view bundleTreeDigestFlag = "--private-bundle-tree-digest";
constexpr std::string_view verifyRunningMainFlag = "--verify-private-running-main";
constexpr std::string_view verifySigningTrustFlag = "--verify-private-code-signing-trust";
constexpr std::string_view verifyAppFlag = "--verify-private-app";
// Served by the Keychain migration bridge, the legacy bootstrap and the update supervisor.
constexpr std::array<std::string_view, 5> handedOverFlags = {"--private-keychain-migration-bridge", "--bootstrap-private-install",
                                                              "--preflight-private-install", "--complete-private-update",
                                                              "--complete-private-legacy-bootstrap"};

[[noreturn]] void finish(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

// An absolute path with no "." or ".." component and no doubled or trailing slash, naming an app.
bool isCanonicalAppPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path != BundleTree::standardisedPath(path)) return false;
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    return name.size() > 4 && name.ends_with(".app");
}

PrivateCodeSigningPolicy loadPolicy() {
    auto bytes = BundleResources::read(std::string(PrivateCodeSigningPolicy::resourceName) + "." +
                                       std::string(PrivateCodeSigningPolicy::resourceExtension));
    if (!bytes) throw PrivateCodeSigningPolicyError(PrivateCodeSigningPolicyError::Case::unavailable);
    return PrivateCodeSigningPolicy::decode(*bytes);
}

std::string mainBundlePath() { return BundleResources::resourcesFolder().parent_path().parent_path().string(); }

[[noreturn]] void bundleTreeDigest(const std::vector<std::string>& args) {
    if (args.size() != 2 || !isCanonicalAppPath(args[1])) finish(exitUsage);
    std::string line;
    try {
        line = LegacyBundleTreeVerifier::snapshot(args[1]).digest + "\n";
    } catch (...) {
        finish(exitFailed);
    }
    finish(ProtectedPipeWrite::writeResult(viewOf(line), standardOutputDescriptor) ? exitOK : exitFailed);
}

[[noreturn]] void verifyRunningMain(const std::vector<std::string>& args) {
    if (args.size() != 1) finish(exitUsage);
    try {
        const auto policy = loadPolicy();
        PrivateCodeVerifier::verifyRunningProcess(ProcessIdentity::currentProcess(), mainBundlePath() + "/Contents/MacOS/Vantle", "main", policy,
                                                  PrivateCodeVerifier::Clock::now());
    } catch (...) {
        finish(exitFailed);
    }
    finish(exitOK);
}

[[noreturn]] void verifySigningTrust(const std::vector<std::string>& args) {
    if (args.size() != 1) finish(exitUsage);
    try {
        PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(loadPolicy());
    } catch (...) {
        finish(exitFailed);
    }
    finish(exitOK);
}

[[noreturn]] void verifyApp(const std::vector<std::string>& args) {
    if (args.size() != 2 || !isCanonicalAppPath(args[1])) finish(exitUsage);
    try {
        PrivateCodeVerifier::verifyInstallableApp(args[1], loadPolicy(), PrivateCodeVerifier::Clock::now());
    } catch (...) {
        finish(exitFailed);
    }
    finish(exitOK);
}

[[noreturn]] void notServedYet(std::string_view flag) {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("message", "This build of Vantle does not serve " + std::string(flag) + " yet");
    document.set("status", "error");
    LaneResultOutput::write(document);
    finish(exitUsage);
}

}  // namespace

bool handleIfRequested(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    const std::string& flag = args.front();
    if (flag == bundleTreeDigestFlag) bundleTreeDigest(args);
    for (std::string_view handedOver : handedOverFlags) {
        if (flag == handedOver) notServedYet(handedOver);
    }
    if (flag == verifyRunningMainFlag) verifyRunningMain(args);
    if (flag == verifySigningTrustFlag) verifySigningTrust(args);
    if (flag == verifyAppFlag) verifyApp(args);
    return false;
}

}  // namespace vantle::PrivateCodeVerificationLane
