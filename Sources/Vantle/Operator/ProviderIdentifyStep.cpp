/*
 * Holds the step that asks a provider who a candidate credential belongs to. Here resolve always
 * refuses with a message, while ask turns a missing or failing probe into an "unreachable"
 * identity.
 */
#include "Vantle/Operator/ProviderIdentifyStep.h"

#include "Vantle/Operator/OperatorError.h"

namespace vantle::ProviderIdentifyStep {

namespace {

std::string joinedOrNone(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string joined;
    // The separator goes before every name but the first: "a" and "b" give "a, b".
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

}  // namespace

ProbeQuestion resolve(const std::string& provider) {
    // No probe is compiled in and no probe recipe can be trusted here yet: both lists are empty.
    throw OperatorError::invalid(noProbeMessage(provider, {}, {}));
}

std::string noProbeMessage(const std::string& provider, const std::vector<std::string>& compiled,
                           const std::vector<std::string>& registered) {
    return "'" + provider + "' has no identify probe. Compiled: " + joinedOrNone(compiled) + "; registered: " + joinedOrNone(registered) +
           ". Trust a manifest with `vantle credential probes trust --file`.";
}

// An empty question and a probe that throws end alike, with the fixed note; the exception's own
// text is dropped.
CredentialProviderIdentity ask(const ProbeQuestion& question, const SecretBytes& candidate, const std::string& provider) {
    try {
        if (question) return question(candidate);
    } catch (...) {
    }
    return unreachable(provider, std::string(incompleteProbeNote));
}

// The three optional fields stay empty, since nothing was learned about the identity.
CredentialProviderIdentity unreachable(const std::string& provider, std::string note) {
    return CredentialProviderIdentity{"unreachable", provider, std::nullopt, std::nullopt, std::nullopt, std::move(note)};
}

}  // namespace vantle::ProviderIdentifyStep
