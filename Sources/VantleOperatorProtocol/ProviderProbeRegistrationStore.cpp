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
        registration.manifest.validate();
        if (registration.manifest.digest() != registration.digest) {
            throw CredentialError::invalid("The provider probe registry holds a '" + registration.manifest.provider +
                                           "' recipe that is not the one approved; trust it again");
        }
    }
}

}  // namespace

void ProviderProbeRegistryRules::checkLoaded(const std::vector<Registration>& registrations) { checkRegistrations(registrations); }

void ProviderProbeRegistryRules::checkPersisted(const std::vector<Registration>& registrations) {
    if (ProviderProbeRegistrationStore::hasDuplicateProviders(registrations))
        throw CredentialError::invalid("The provider probe registry has duplicate providers");
    checkRegistrations(registrations);
}

template class ProviderRegistrationStore<ProviderProbeRegistryRules>;

ProviderProbeTrustReceipt ProviderProbeTrustReceipt::make(const ProviderProbeRegistration& registration) {
    return ProviderProbeTrustReceipt{
        "trusted",
        registration.manifest.provider,
        registration.manifest.host,
        registration.digest,
        registration.registeredAt,
        "Agents can now run `credential identify --provider " + registration.manifest.provider +
            "` promptlessly. Only this exact recipe is trusted; a changed recipe will ask for approval again."};
}

BridgeJSONValue ProviderProbeTrustReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("provider", provider);
    object.set("host", host);
    object.set("digest", digest);
    object.set("registeredAt", BridgeJSONValue(registeredAt));
    object.set("note", note);
    return object;
}

ProviderProbeTrustReceipt ProviderProbeTrustReceipt::decode(const nlohmann::json& json) {
    return ProviderProbeTrustReceipt{BridgeJSON::requiredString(json, "status"),     BridgeJSON::requiredString(json, "provider"),
                                     BridgeJSON::requiredString(json, "host"),       BridgeJSON::requiredString(json, "digest"),
                                     BridgeJSON::requiredDate(json, "registeredAt"), BridgeJSON::requiredString(json, "note")};
}

ProviderProbeRevokeReceipt ProviderProbeRevokeReceipt::make(std::string provider, bool removed) {
    return ProviderProbeRevokeReceipt{removed ? "revoked" : "not-trusted", std::move(provider)};
}

BridgeJSONValue ProviderProbeRevokeReceipt::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("provider", provider);
    return object;
}

ProviderProbeRevokeReceipt ProviderProbeRevokeReceipt::decode(const nlohmann::json& json) {
    return ProviderProbeRevokeReceipt{BridgeJSON::requiredString(json, "status"), BridgeJSON::requiredString(json, "provider")};
}

BridgeJSONValue ProviderProbeListing::Entry::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("provider", provider);
    object.set("host", host);
    object.set("origin", origin);
    object.set("digest", digest);
    if (registeredAt) object.set("registeredAt", BridgeJSONValue(*registeredAt));
    object.set("registeredBy", registeredBy);
    return object;
}

ProviderProbeListing::Entry ProviderProbeListing::Entry::decode(const nlohmann::json& json) {
    return Entry{BridgeJSON::requiredString(json, "provider"),   BridgeJSON::requiredString(json, "host"),
                 BridgeJSON::requiredString(json, "origin"),     BridgeJSON::optionalString(json, "digest"),
                 BridgeJSON::optionalDate(json, "registeredAt"), BridgeJSON::optionalString(json, "registeredBy")};
}

ProviderProbeListing ProviderProbeListing::make(const std::vector<CredentialProviderIdentifyProbe>& compiled,
                                                const std::vector<ProviderProbeRegistration>& registered) {
    ProviderProbeListing listing;
    for (const auto& probe : compiled) {
        const auto url = ProbeURL::parse(probe.url);
        listing.providers.push_back({probe.provider, url ? url->host : probe.url, "compiled", std::nullopt, std::nullopt, std::nullopt});
    }
    for (const auto& registration : registered) {
        listing.providers.push_back({registration.manifest.provider, registration.manifest.host, "registered", registration.digest,
                                     registration.registeredAt, registration.registeredBy});
    }
    return listing;
}

BridgeJSONValue ProviderProbeListing::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("status", status);
    object.set("providers", BridgeJSON::documentArray(providers));
    return object;
}

ProviderProbeListing ProviderProbeListing::decode(const nlohmann::json& json) {
    ProviderProbeListing listing;
    listing.status = BridgeJSON::requiredString(json, "status");
    for (const auto& element : BridgeJSON::requiredArray(json, "providers")) listing.providers.push_back(Entry::decode(element));
    return listing;
}

}  // namespace vantle
