#pragma once

// The provider half of `--credential-identify` and `--credential-identify-plan`: a provider's
// name resolved to its identify probe, and one question to that probe about a candidate. It is
// the only place where a candidate may leave this computer, and only to a probe that is compiled
// in or that the person trusted here. The local sweep always runs first and does not depend on
// it.

#include "VantleCredentialProofs/Probes/CredentialIdentifySweep.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <functional>
#include <string>
#include <vector>

namespace vantle::ProviderIdentifyStep {

// Asks one resolved probe about one candidate and gives what the provider said; it may throw.
using ProbeQuestion = std::function<CredentialProviderIdentity(const SecretBytes& candidate)>;

inline constexpr std::string_view incompleteProbeNote = "The identify probe did not complete.";

// The probe of the provider named exactly so: the built-in one first, else the person's trusted
// registration. Throws OperatorError::invalid with noProbeMessage() when there is neither, or
// with the liveness-recipe sentence for a trusted recipe that cannot identify, and passes the
// registration store's own error.
ProbeQuestion resolve(const std::string& provider);

// "'<provider>' has no identify probe. Compiled: <names>; registered: <names>. Trust a manifest
// with `vantle credential probes trust --file`.", each list joined with ", " and "none" when
// empty.
std::string noProbeMessage(const std::string& provider, const std::vector<std::string>& compiled,
                           const std::vector<std::string>& registered);

// The question's answer. Never throws: a question that throws (a probe that failed or timed out)
// is an unreachable() identity noting "The identify probe did not complete."; the error itself is
// not reported, since it may quote what was sent.
CredentialProviderIdentity ask(const ProbeQuestion& question, const SecretBytes& candidate, const std::string& provider);

// The identity of a provider that could not be asked: status "unreachable", nothing the provider
// reported, and the note.
CredentialProviderIdentity unreachable(const std::string& provider, std::string note);

}  // namespace vantle::ProviderIdentifyStep
