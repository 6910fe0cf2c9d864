#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "VantleAgentProtocol/LaneResultOutput.h"
#include "VantlePlatform/ProtectedPipeWrite.h"
#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/BundleResources.h"
#include "VantlePlatform/BundleTree.h"
#include "VantlePlatform/FileDescriptor.h"
#include "VantlePlatform/ProcessIdentity.h"

#include <string_view>

namespace vantle::PrivateCodeVerificationLane {

namespace {

constexpr int exitOK = 0;
constexpr int exitUsage = 64;
constexpr int exitFailed = 78;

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

}  // namespace

int bundleTreeDigest(const std::vector<std::string>& args) {
    if (args.size() != 2 || !isCanonicalAppPath(args[1])) return exitUsage;
    std::string line;
    try {
        line = LegacyBundleTreeVerifier::snapshot(args[1]).digest + "\n";
    } catch (...) {
        return exitFailed;
    }
    return ProtectedPipeWrite::writeResult(viewOf(line), standardOutputDescriptor) ? exitOK : exitFailed;
}

int verifyRunningMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return exitUsage;
    try {
        const auto policy = loadPolicy();
        PrivateCodeVerifier::verifyRunningProcess(ProcessIdentity::currentProcess(), BundleLayout::pathIn(mainBundlePath(), BundleLayout::appExecutable), "main", policy,
                                                  PrivateCodeVerifier::Clock::now());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

int verifySigningTrust(const std::vector<std::string>& args) {
    if (args.size() != 1) return exitUsage;
    try {
        PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(loadPolicy());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

int verifyApp(const std::vector<std::string>& args) {
    if (args.size() != 2 || !isCanonicalAppPath(args[1])) return exitUsage;
    try {
        PrivateCodeVerifier::verifyInstallableApp(args[1], loadPolicy(), PrivateCodeVerifier::Clock::now());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

int notServedYet(const std::vector<std::string>& args) {
    BridgeJSONValue document = BridgeJSONValue::object();
    document.set("message", "This build of Vantle does not serve " + args.front() + " yet");
    document.set("status", "error");
    LaneResultOutput::write(document);
    return exitUsage;
}

}  // namespace vantle::PrivateCodeVerificationLane
