#pragma once

// Admits the peer of a Unix socket when it runs as this user and its running code is one of
// the bundle's own signed components: the process's credentials come from the kernel
// (SO_PEERCRED), and its code from the running-process check of the code identity layer
// (the executable it runs, its signed digest, a protected install). A peer the kernel recorded
// holding the protected group hides its executable; that record stands in for it.

#include "VantleAgentProtocol/ResidentReadPeer.h"
#include "VantlePlatform/CodeSignatureCheck.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantle {

class CodeRequirementPeerAttestor : public ResidentReadPeerAttesting {
public:
    // componentName: the policy's component ("cli" for the tool, "main" for the app);
    // expectedExecutables: the places that component may run from; trust: the checking
    // program's own policy and certificates.
    CodeRequirementPeerAttestor(std::string componentName, std::vector<std::filesystem::path> expectedExecutables,
                                std::shared_ptr<const CodeSigningTrust> trust);

    // The component's requirement text under the trust's policy (empty when the policy cannot
    // give one, in which case no peer is admitted).
    const std::string& requirementText() const noexcept { return requirementText_; }
    const std::string& componentName() const noexcept { return componentName_; }

    std::optional<ResidentReadPeer> attest(int connection) const override;

    // The app's check of a resident read client: the "cli" component of the given bundle, with
    // the running program's own trust. A trust that cannot be loaded admits nobody.
    static std::shared_ptr<const CodeRequirementPeerAttestor> companionCLI(const std::filesystem::path& appBundle);
    // The tool's check of a resident read server: the "main" component of any accepted install
    // place of the app, with the running program's own trust.
    static std::shared_ptr<const CodeRequirementPeerAttestor> installedApp();

private:
    std::string componentName_;
    std::vector<std::filesystem::path> expectedExecutables_;
    std::shared_ptr<const CodeSigningTrust> trust_;
    std::string requirementText_;
};

}  // namespace vantle
