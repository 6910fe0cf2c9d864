#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleOperatorProtocol/ProviderRegistrationFile.h"
#include "VantleOperatorProtocol/ProviderRegistrationRecord.h"

namespace vantle {

void BrowserCredentialRegistryRules::checkLoaded(const std::vector<Registration>& registrations) {
    if (BrowserCredentialRegistrationStore::hasDuplicateProviders(registrations))
        throw BrowserCredentialError::invalid("The browser credential registry has duplicate providers");
    for (const auto& registration : registrations) registration.manifest.validate();
}

template class ProviderRegistrationStore<BrowserCredentialRegistryRules>;

BridgeJSONValue BrowserCredentialRegistration::toJSON() const { return ProviderRegistrationRecord::toJSON(*this); }

BrowserCredentialRegistration BrowserCredentialRegistration::decode(const nlohmann::json& object) {
    return ProviderRegistrationRecord::decode<BrowserCredentialRegistration>(object);
}

BridgeJSONValue BrowserCredentialListing::Entry::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("provider", provider);
    object.set("origins", BridgeJSONValue(origins));
    object.set("passwordTargets", BridgeJSONValue(passwordTargets));
    object.set("fieldSuffix", fieldSuffix);
    if (captureSourceKeyIds) object.set("captureSourceKeyIds", BridgeJSONValue(*captureSourceKeyIds));
    object.set("digest", digest);
    object.set("registeredAt", BridgeJSONValue(registeredAt));
    object.set("registeredBy", registeredBy);
    return object;
}

BrowserCredentialListing::Entry BrowserCredentialListing::Entry::decode(const nlohmann::json& object) {
    Entry entry;
    entry.provider = BridgeJSON::requiredString(object, "provider");
    for (const auto& origin : BridgeJSON::requiredArray(object, "origins")) entry.origins.push_back(BridgeJSON::stringValue(origin));
    for (const auto& target : BridgeJSON::requiredArray(object, "passwordTargets"))
        entry.passwordTargets.push_back(BridgeJSON::stringValue(target));
    entry.fieldSuffix = BridgeJSON::requiredString(object, "fieldSuffix");
    if (const nlohmann::json* keyIds = BridgeJSON::optionalArray(object, "captureSourceKeyIds")) {
        entry.captureSourceKeyIds.emplace();
        for (const auto& keyId : *keyIds) entry.captureSourceKeyIds->push_back(BridgeJSON::stringValue(keyId));
    }
    entry.digest = BridgeJSON::requiredString(object, "digest");
    entry.registeredAt = BridgeJSON::requiredDate(object, "registeredAt");
    entry.registeredBy = BridgeJSON::requiredString(object, "registeredBy");
    return entry;
}

BrowserCredentialListing BrowserCredentialListing::make(const std::vector<BrowserCredentialRegistration>& registrations) {
    BrowserCredentialListing listing;
    for (const BrowserCredentialRegistration& registration : registrations) {
        const BrowserCredentialManifest& manifest = registration.manifest;
        Entry entry{manifest.provider, manifest.origins,    manifest.passwordTargets,  manifest.fieldSuffix,
                    std::nullopt,      registration.digest, registration.registeredAt, registration.registeredBy};
        const std::vector<BrowserSecretCaptureSource> sources = manifest.trustedCaptureSources();
        if (!sources.empty()) {
            entry.captureSourceKeyIds.emplace();
            for (const auto& source : sources) entry.captureSourceKeyIds->push_back(source.keyId);
        }
        listing.connectors.push_back(std::move(entry));
    }
    return listing;
}

BridgeJSONValue BrowserCredentialListing::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("connectors", BridgeJSON::documentArray(connectors));
    return object;
}

BrowserCredentialListing BrowserCredentialListing::decode(const nlohmann::json& object) {
    BrowserCredentialListing listing;
    listing.status = BridgeJSON::requiredString(object, "status");
    for (const auto& entry : BridgeJSON::requiredArray(object, "connectors")) listing.connectors.push_back(Entry::decode(entry));
    return listing;
}

}  // namespace vantle
