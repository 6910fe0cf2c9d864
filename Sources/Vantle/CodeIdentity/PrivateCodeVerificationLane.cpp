#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantleAgentProtocol/ProtectedPipeWrite.h"
#include "VantlePlatform/BundleResources.h"
#include "VantlePlatform/BundleTree.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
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

// The standardised form of an absolute path naming an app, or nothing. A trailing or doubled
// slash does not change what a path names and is dropped. A "." or ".." component is refused
// rather than resolved: the system follows a symbolic link before "..", so the lexical form could
// name another bundle than the one the caller meant.
std::optional<std::string> standardisedAppPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return std::nullopt;
        start = end + 1;
    }
    std::string standardised = BundleTree::standardisedPath(path);
    const std::string name = standardised.substr(standardised.rfind('/') + 1);
    if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
    return standardised;
}

PrivateCodeSigningPolicy loadPolicy() {
    auto bytes = BundleResources::read(std::string(PrivateCodeSigningPolicy::resourceName) + "." +
                                       std::string(PrivateCodeSigningPolicy::resourceExtension));
    if (!bytes) throw PrivateCodeSigningPolicyError(PrivateCodeSigningPolicyError::Case::unavailable);
    return PrivateCodeSigningPolicy::decode(*bytes);
}

std::string mainBundlePath() { return BundleResources::resourcesFolder().parent_path().parent_path().string(); }

[[noreturn]] void bundleTreeDigest(const std::vector<std::string>& args) {
    const auto app = args.size() == 2 ? standardisedAppPath(args[1]) : std::nullopt;
    if (!app) finish(exitUsage);
    std::string line;
    try {
        line = LegacyBundleTreeVerifier::snapshot(*app).digest + "\n";
    } catch (...) {
        finish(exitFailed);
    }
    finish(ProtectedPipeWrite::writeResult(viewOf(line), STDOUT_FILENO) ? exitOK : exitFailed);
}

[[noreturn]] void verifyRunningMain(const std::vector<std::string>& args) {
    if (args.size() != 1) finish(exitUsage);
    try {
        const auto policy = loadPolicy();
        PrivateCodeVerifier::verifyRunningProcess(::getpid(), mainBundlePath() + "/Contents/MacOS/Vantle", "main", policy,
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
    const auto app = args.size() == 2 ? standardisedAppPath(args[1]) : std::nullopt;
    if (!app) finish(exitUsage);
    try {
        PrivateCodeVerifier::verifyInstallableApp(*app, loadPolicy(), PrivateCodeVerifier::Clock::now());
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
