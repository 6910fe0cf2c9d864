/*
 * Turns a provider's name into a function that asks one identify probe about one candidate.
 * resolve() does the lookups and throws when no probe fits, before any candidate is involved.
 * ask() then makes the call and turns its failure into an "unreachable" identity, so errors about
 * the name and errors of the request reach the caller in different ways.
 */
#include "Vantle/Operator/Credentials/ProviderIdentifyStep.h"

#include "Vantle/Operator/Credentials/OperatorError.h"
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"
#include "VantlePlatform/Text/JoinedText.h"

#include <chrono>
#include <memory>

namespace vantle::ProviderIdentifyStep {

namespace {

std::string joinedOrNone(const std::vector<std::string>& names) { return names.empty() ? "none" : joined(names, ", "); }

// One identify request, with the transport's 15-second limit.
ProbeQuestion questionFor(CredentialProviderIdentifyProbe probe) {
    // The closure owns its probe, so a question may outlive the resolve() call that made it. Each
    // call builds its own transport.
    return [probe = std::move(probe)](const SecretBytes& candidate) {
        return CredentialProviderIdentifier(std::make_shared<HTTPSessionIdentifyProbe>(std::chrono::seconds(15)))
            .identify(candidate, probe);
    };
}

}  // namespace

ProbeQuestion resolve(const std::string& provider) {
    // A compiled probe ends the search, so a registration under the same name cannot replace it.
    if (auto compiled = CredentialProviderIdentifyCatalog::probe(provider)) return questionFor(*compiled);
    const ProviderProbeRegistrationStore registry;
    const std::optional<ProviderProbeRegistration> registration = registry.registration(provider);
    if (!registration) {
        std::vector<std::string> registered;
        // This listing only feeds the error message, so its failure must not hide the real error.
        try {
            for (const auto& entry : registry.registrations()) registered.push_back(entry.manifest.provider);
        } catch (const std::exception&) {
            // Drops names gathered before the failure: the message shows the whole list or "none",
            // never a part.
            registered.clear();
        }
        throw OperatorError::invalid(noProbeMessage(provider, CredentialProviderIdentifyCatalog::providerNames(), registered));
    }
    // A registration can exist and still give no probe, when its manifest is of another kind; that
    // case gets its own sentence below.
    if (auto probe = registration->manifest.probe()) return questionFor(*probe);
    throw OperatorError::invalid("The trusted '" + provider +
                                 "' recipe tests whether a credential is live; it cannot identify one. Identification needs a manifest "
                                 "declaring kind \"identify\".");
}

std::string noProbeMessage(const std::string& provider, const std::vector<std::string>& compiled,
                           const std::vector<std::string>& registered) {
    // With compiled names a and b and nothing registered, the middle reads "Compiled: a, b;
    // registered: none".
    return "'" + provider + "' has no identify probe. Compiled: " + joinedOrNone(compiled) + "; registered: " + joinedOrNone(registered) +
           ". Trust a manifest with `vantle credential probes trust --file`.";
}

CredentialProviderIdentity ask(const ProbeQuestion& question, const SecretBytes& candidate, const std::string& provider) {
    try {
        // An empty question is skipped and gets the same answer as one that threw.
        if (question) return question(candidate);
    } catch (...) {
    }
    return unreachable(provider, std::string(incompleteProbeNote));
}

CredentialProviderIdentity unreachable(const std::string& provider, std::string note) {
    return CredentialProviderIdentity{"unreachable", provider, std::nullopt, std::nullopt, std::nullopt, std::move(note)};
}

}  // namespace vantle::ProviderIdentifyStep
