/*
 * Turns one catalog credential into either a probe with its source or a sentence saying why it
 * stays unproven. The probe held in the credential itself is tried first, then the one registered
 * for its provider. Each step that fails returns at once with its own sentence, so an undeclared
 * probe reads differently from a registry that could not be read.
 */
#include "VantleOperatorProtocol/OperatorLivenessProbe.h"

#include "VantlePlatform/Text/PlatformWords.h"

namespace vantle {

OperatorLivenessProbeResolution OperatorLivenessProbeResolver::resolve(const OperatorCredential& credential,
                                                                       const RegistrationLookup& registration) noexcept {
    try {
        const std::string& name = credential.name;
        if (credential.connectivityProbe)
            return OperatorLivenessProbeResolution::resolvedWith(*credential.connectivityProbe, OperatorLivenessProbeSource::compiled());
        if (!credential.providerProbe) {
            return OperatorLivenessProbeResolution::unavailable(
                "No liveness probe is declared for " + name +
                ". Its catalog row says why, and an unprobed credential is reported as unproven rather than passing.");
        }
        const std::string& provider = *credential.providerProbe;
        std::optional<ProviderProbeRegistration> found;
        // The lookup has its own handler so that a registry failure is named as such; the outer
        // handler can only give a general sentence.
        try {
            found = registration(provider);
        } catch (...) {
            return OperatorLivenessProbeResolution::unavailable("The trusted-manifest registry could not be read, so " + name +
                                                                " is unproven. This is a local fault, not evidence about the credential.");
        }
        if (!found) {
            return OperatorLivenessProbeResolution::unavailable(
                name + " is probed by the '" + provider + "' recipe, and no such recipe is trusted on " +
                std::string(PlatformWords::thisComputer) +
                ". Trust one with `vantle credential probes trust --file "
                "<manifest.json>` \u2014 a human approves the exact destination, which is what makes a recipe safe to run at all.");
        }
        // A trusted recipe may still be an identify one, which yields no liveness probe.
        const std::optional<ConnectivityProbe> probe = found->manifest.livenessProbe();
        if (!probe) {
            return OperatorLivenessProbeResolution::unavailable(
                "The trusted '" + provider +
                "' recipe identifies credentials; it does not test whether one is live. Trust a manifest declaring kind \"liveness\" for " +
                provider + ".");
        }
        // The digest stored in the registration goes along with the probe, so a result can be
        // traced to the approved recipe.
        return OperatorLivenessProbeResolution::resolvedWith(*probe,
                                                             OperatorLivenessProbeSource::registeredManifest(provider, found->digest));
    } catch (...) {
        // The local reference declared inside the try block is out of scope here, hence
        // credential.name.
        return OperatorLivenessProbeResolution::unavailable("No liveness probe could be resolved for " + credential.name + ".");
    }
}

}  // namespace vantle
