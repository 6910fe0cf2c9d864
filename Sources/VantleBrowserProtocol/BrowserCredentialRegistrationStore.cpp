/*
 * Supplies the parts of the registration store that are particular to browser connectors: the
 * check of a loaded list, the JSON form of a registration, and the listing made from
 * registrations. The store template is instantiated here with these rules. The listing is a
 * projection of the manifests that names capture sources by key id and leaves out their public
 * keys and the capture rules.
 */
#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleOperatorProtocol/ProviderRegistrationFile.h"
#include "VantleOperatorProtocol/ProviderRegistrationRecord.h"

namespace vantle {

// One bad entry refuses the whole list, as the first exception ends the check. No entry is skipped
// or repaired.
void BrowserCredentialRegistryRules::checkLoaded(const std::vector<Registration>& registrations) {
    if (BrowserCredentialRegistrationStore::hasDuplicateProviders(registrations))
        throw BrowserCredentialError::invalid("The browser credential registry has duplicate providers");
    for (const auto& registration : registrations) registration.manifest.validate();
}

// The counterpart of the extern template in the header, which keeps other units from instantiating
// the store themselves. Without this line their calls to its members could fail to link.
template class ProviderRegistrationStore<BrowserCredentialRegistryRules>;

BridgeJSONValue BrowserCredentialRegistration::toJSON() const { return ProviderRegistrationRecord::toJSON(*this); }

BrowserCredentialRegistration BrowserCredentialRegistration::decode(const nlohmann::json& object) {
    return ProviderRegistrationRecord::decode<BrowserCredentialRegistration>(object);
}

BridgeJSONValue BrowserCredentialListing::Entry::toJSON() const { return DocumentFields::encode(*this); }

BrowserCredentialListing::Entry BrowserCredentialListing::Entry::decode(const nlohmann::json& object) {
    return DocumentFields::decode<Entry>(object);
}

BrowserCredentialListing BrowserCredentialListing::make(const std::vector<BrowserCredentialRegistration>& registrations) {
    BrowserCredentialListing listing;
    for (const BrowserCredentialRegistration& registration : registrations) {
        const BrowserCredentialManifest& manifest = registration.manifest;
        // Filled by position, so this order follows Entry's declaration. The nullopt holds the
        // place of captureSourceKeyIds.
        Entry entry{manifest.provider, manifest.origins,    manifest.passwordTargets,  manifest.fieldSuffix,
                    std::nullopt,      registration.digest, registration.registeredAt, registration.registeredBy};
        const std::vector<BrowserSecretCaptureSource> sources = manifest.trustedCaptureSources();
        if (!sources.empty()) {
            // The list is created only when there is a source, so a connector without one has no
            // list rather than an empty one. emplace must precede push_back, as the optional
            // starts empty.
            entry.captureSourceKeyIds.emplace();
            for (const auto& source : sources) entry.captureSourceKeyIds->push_back(source.keyId);
        }
        listing.connectors.push_back(std::move(entry));
    }
    return listing;
}

BridgeJSONValue BrowserCredentialListing::toJSON() const { return DocumentFields::encode(*this); }

BrowserCredentialListing BrowserCredentialListing::decode(const nlohmann::json& object) {
    return DocumentFields::decode<BrowserCredentialListing>(object);
}

}  // namespace vantle
