#pragma once

// The desk of generated secrets (generatedSecret): one value that nobody sees, minted by the
// resolved policy and placed in local custody, production or both. Activation reads the live
// schema (when production is named) off the main thread and resolves the plan before the prompt
// opens; Approve asks the device owner, mints, places each destination in order (a failure skips
// the rest, nothing is undone) and answers with a value-free receipt naming every destination.

#include "Vantle/Intake/MintedRequestDesk.h"
#include "Vantle/Requests/GeneratedSecretResolver.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class GeneratedSecretDesk final : public MintedRequestDesk, public std::enable_shared_from_this<GeneratedSecretDesk> {
public:
    // The host must outlive the desk (the model that holds both).
    GeneratedSecretDesk(MintingDeskHost& host, MintingPorts ports);

    const std::optional<ResolvedGeneratedSecret>& resolution() const { return resolution_; }
    // Validates, fetches the schema when needed, resolves, fills the slot, announces and shows the
    // prompt when asked; `done` runs on the main thread with nothing or the rejecting error.
    void activate(const AgentSecretRequest& request, bool presentPrompt, std::function<void(std::exception_ptr)> done);
    bool canApprove() const;
    // Approve; `done` runs on the main thread when the attempt has ended (not for a call refused at once).
    void submit(std::function<void()> done = {});

    // The device owner's reason: "Generate <field> and place it in <destinations>".
    static std::string authenticationReason(const ResolvedGeneratedSecret& resolution);
    // The submission after the device owner agreed, as the background job runs it.
    static MintedEnding run(const MintingJob& job, const ResolvedGeneratedSecret& resolution);

private:
    void clearResolution() override;
    void land(const AgentSecretRequest& request, std::optional<SecretSchema> schema, bool presentPrompt,
              const std::function<void(std::exception_ptr)>& done, std::set<std::string> authorized);

    std::optional<ResolvedGeneratedSecret> resolution_;
};

}  // namespace vantle
