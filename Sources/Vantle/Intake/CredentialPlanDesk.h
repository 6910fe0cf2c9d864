#pragma once

// The desk of credential plans (credentialPlan): several credentials created, replaced or retired
// in one approval. Activation reads the live schema of every production project the plan names
// (one after another, in sorted order, off the main thread) and the local custody inventory, and
// resolves every row before the prompt opens. Approve asks the device owner once, then runs every
// row in order whatever became of the rows before it (a generate or rotate row mints its own
// value; a retire row deletes one stored credential) and answers with one value-free receipt that
// reports every row.

#include "Vantle/Intake/MintedRequestDesk.h"
#include "Vantle/Requests/CredentialPlanResolver.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class CredentialPlanDesk final : public MintedRequestDesk, public std::enable_shared_from_this<CredentialPlanDesk> {
public:
    // The host must outlive the desk (the model that holds both).
    CredentialPlanDesk(MintingDeskHost& host, MintingPorts ports);

    const std::optional<ResolvedCredentialPlan>& resolution() const { return resolution_; }
    void activate(const AgentSecretRequest& request, bool presentPrompt, std::function<void(std::exception_ptr)> done);
    bool canApprove() const;
    void submit(std::function<void()> done = {});
    // What this computer holds in local custody (read without reading any value).
    LocalCustodyInventory localCustodyInventory() const;

    // The projects whose schemas an activation reads, in the order it reads them: the plan's
    // production projects and the request's own, sorted; none when no row writes to production.
    static std::vector<std::string> schemaFetchOrder(const AgentSecretRequest& request);
    // The run after the device owner agreed, as the background job runs it.
    static MintedEnding run(const MintingJob& job, const ResolvedCredentialPlan& resolution);
    // One row: mints and places, or hands a retire row to retireRow. Never throws.
    static CredentialPlanRowResult executeRow(const MintingJob& job, const ResolvedCredentialRow& row, const std::string& requester,
                                              const std::string& reason, const std::string& project, const SecretBytes& salt);
    static CredentialPlanRowResult retireRow(const MintingJob& job, const ResolvedCredentialRow& row, const SecretBytes& salt);

private:
    void clearResolution() override;

    std::optional<ResolvedCredentialPlan> resolution_;
};

}  // namespace vantle
