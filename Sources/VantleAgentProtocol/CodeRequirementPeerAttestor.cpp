/*
 * Decides whether the process at the other end of a socket is an expected signed component. The
 * factories choose the component, its possible executables and the trust; the constructor derives
 * the requirement text once, and attest then checks each connection against them. Setup failures
 * do not throw: they leave the trust null or the text empty, and attest answers both with no peer.
 */
#include "VantleAgentProtocol/CodeRequirementPeerAttestor.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/InstalledAppLocation.h"
#include "VantlePlatform/Net/UnixSocket.h"
#include "VantlePlatform/Files/UserFolders.h"

#include <chrono>

namespace vantle {

namespace {

// A load failure becomes null, so the factories still return an attestor, one that admits nobody.
std::shared_ptr<const CodeSigningTrust> runningTrust() {
    try {
        return std::make_shared<const CodeSigningTrust>(CodeSigningTrust::ofRunningBundle());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A component without a contract adds an empty path, so the result names the bundle folder itself
// rather than an executable.
std::filesystem::path executableOf(const std::filesystem::path& bundle, std::string_view component) {
    const auto& contracts = CodeComponents::contracts();
    auto found = contracts.find(component);
    return bundle / (found == contracts.end() ? std::string() : found->second.executableRelativePath);
}

}  // namespace

CodeRequirementPeerAttestor::CodeRequirementPeerAttestor(std::string componentName, std::vector<std::filesystem::path> expectedExecutables,
                                                         std::shared_ptr<const CodeSigningTrust> trust)
    : componentName_(std::move(componentName)), expectedExecutables_(std::move(expectedExecutables)), trust_(std::move(trust)) {
    if (!trust_) return;
    try {
        requirementText_ = trust_->policy->requirement(componentName_, CodeSigningClock::now());
    } catch (const std::exception&) {
        // An empty text is the mark of failure that attest tests before it looks at the
        // connection.
        requirementText_.clear();
    }
}

std::optional<ResidentReadPeer> CodeRequirementPeerAttestor::attest(int connection) const {
    if (!trust_ || requirementText_.empty()) return std::nullopt;
    const auto credentials = UnixSocket::peerCredentials(connection);
    // Missing credentials, another user or a pid below 1, which names no single process, end the
    // check before any signature work.
    if (!credentials || !credentials->isCurrentUser() || credentials->pid < 1) return std::nullopt;
    // Taken once per call, so every candidate place is judged at the same moment, not at the time
    // of construction.
    const auto now = CodeSigningClock::now();
    // The kernel's record of the peer at connect time: a peer that held the protected group then
    // runs installed code, whose executable the kernel hides from this process.
    const RecordedProcessIds recorded{.user = credentials->uid, .effectiveGroup = credentials->gid};
    // The first place that verifies wins; an empty list or a failure at each place ends in no
    // peer.
    for (const auto& executable : expectedExecutables_) {
        try {
            CodeSignatureCheck::verifyRunningProcess(credentials->pid, executable.string(), componentName_, *trust_, now, recorded);
            return ResidentReadPeer{credentials->pid};
        } catch (const std::exception&) {
            // Not this place; the next one may hold it.
        }
    }
    return std::nullopt;
}

std::shared_ptr<const CodeRequirementPeerAttestor> CodeRequirementPeerAttestor::companionCLI(const std::filesystem::path& appBundle) {
    return std::make_shared<const CodeRequirementPeerAttestor>("cli", std::vector{executableOf(appBundle, "cli")}, runningTrust());
}

std::shared_ptr<const CodeRequirementPeerAttestor> CodeRequirementPeerAttestor::installedApp() {
    std::vector<std::filesystem::path> executables;
    // With a known home, each canonical install place becomes a candidate; without one, only the
    // single path from Locations is tried.
    if (auto home = UserFolders::homeIfKnown()) {
        for (const auto& bundle : InstalledAppLocation::canonicalPaths(home->string())) executables.push_back(executableOf(bundle, "main"));
    } else {
        executables.push_back(executableOf(Locations::installedApp(), "main"));
    }
    return std::make_shared<const CodeRequirementPeerAttestor>("main", std::move(executables), runningTrust());
}

}  // namespace vantle
