/*
 * Supplies the probe registry's rules to the generic registration store and builds the receipts
 * and listing shown to callers. The store runs checkLoaded after decoding the file and
 * checkPersisted before writing it, both under the registry lock. The receipt and listing builders
 * touch no file: they only reshape values handed to them, so the caller must do the trust,
 * revocation or read first.
 */
#include "VantleOperatorProtocol/ProviderProbeRegistrationStore.h"

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/ProbeURL.h"
#include "VantleOperatorProtocol/ProviderRegistrationFile.h"

namespace vantle {

namespace {

// Every stored recipe passes the manifest rules and is the recipe whose digest was approved: an
// approval binds one exact recipe, so a registration whose recipe no longer has its digest is no
// approval at all.
void checkRegistrations(const std::vector<ProviderProbeRegistration>& registrations) {
    for (const ProviderProbeRegistration& registration : registrations) {
        // One failing entry throws for the whole list, so reading, trusting and revoking fail for
        // every provider, not just the one named.
        registration.manifest.validate();
        if (registration.manifest.digest() != registration.digest) {
            throw CredentialError::invalid("The provider probe registry holds a '" + registration.manifest.provider +
                                           "' recipe that is not the one approved; trust it again");
        }
    }
}

}  // namespace

void ProviderProbeRegistryRules::checkLoaded(const std::vector<Registration>& registrations) { checkRegistrations(registrations); }

// Duplicates are refused here but not on load. With A, A, B stored, trusting A erases both old
// entries and writes B, A, while trusting C throws here, before the write, and leaves the file as
// it was.
void ProviderProbeRegistryRules::checkPersisted(const std::vector<Registration>& registrations) {
    if (ProviderProbeRegistrationStore::hasDuplicateProviders(registrations))
        throw CredentialError::invalid("The provider probe registry has duplicate providers");
    checkRegistrations(registrations);
}

// Pairs with the extern template declaration in the header: other sources link against the members
// instantiated here.
template class ProviderRegistrationStore<ProviderProbeRegistryRules>;

ProviderProbeTrustReceipt ProviderProbeTrustReceipt::make(const ProviderProbeRegistration& registration) {
    // Filled by position, so the order must follow the struct's members; swapping two strings
    // would still compile.
    return ProviderProbeTrustReceipt{
        "trusted",
        registration.manifest.provider,
        registration.manifest.host,
        registration.digest,
        registration.registeredAt,
        "Agents can now run `credential identify --provider " + registration.manifest.provider +
            "` promptlessly. Only this exact recipe is trusted; a changed recipe will ask for approval again."};
}

ProviderProbeRevokeReceipt ProviderProbeRevokeReceipt::make(std::string provider, bool removed) {
    return ProviderProbeRevokeReceipt{removed ? "revoked" : "not-trusted", std::move(provider)};
}

ProviderProbeListing ProviderProbeListing::make(const std::vector<CredentialProviderIdentifyProbe>& compiled,
                                                const std::vector<ProviderProbeRegistration>& registered) {
    ProviderProbeListing listing;
    for (const auto& probe : compiled) {
        const auto url = ProbeURL::parse(probe.url);
        // A compiled probe has no approval record, hence the three empty optionals.
        listing.providers.push_back({probe.provider, url ? url->host : probe.url, "compiled", std::nullopt, std::nullopt, std::nullopt});
    }
    for (const auto& registration : registered) {
        listing.providers.push_back({registration.manifest.provider, registration.manifest.host, "registered", registration.digest,
                                     registration.registeredAt, registration.registeredBy});
    }
    return listing;
}

}  // namespace vantle
