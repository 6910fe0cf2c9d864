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

struct ProbeRegistryRules {
    using Registration = ProviderProbeRegistration;
    using Error = CredentialError;
    static constexpr std::string_view fileName = ProviderProbeRegistrationStore::fileName;
    static constexpr std::string_view lockFileName = ProviderProbeRegistrationStore::lockFileName;
    // A few dozen recipes of at most 64 KiB each stay far below this; a larger file is not one
    // this store wrote.
    static constexpr std::size_t maximumBytes = 16 * 1024 * 1024;
    static constexpr std::string_view lockRefused = "Could not lock the provider probe registry";
    static constexpr std::string_view lockUnopened = "Could not open the provider probe registry lock";
    static constexpr std::string_view notADirectory = "Provider probe registry path is not a directory";

    static void checkLoaded(const std::vector<Registration>& registrations) { checkRegistrations(registrations); }
    static void checkPersisted(const std::vector<Registration>& registrations);
};

using ProbeRegistry = ProviderRegistrationFile<ProbeRegistryRules>;

void ProbeRegistryRules::checkPersisted(const std::vector<Registration>& registrations) {
    if (ProbeRegistry::hasDuplicateProviders(registrations))
        throw CredentialError::invalid("The provider probe registry has duplicate providers");
    checkRegistrations(registrations);
}

}  // namespace

ProviderProbeRegistrationStore::ProviderProbeRegistrationStore(std::filesystem::path protectedFolder)
    : folder_(std::move(protectedFolder)) {}

std::filesystem::path ProviderProbeRegistrationStore::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<ProviderProbeRegistration> ProviderProbeRegistrationStore::registrations() const {
    return ProbeRegistry::registrations(folder_);
}

std::optional<ProviderProbeRegistration> ProviderProbeRegistrationStore::registration(std::string_view provider) const {
    return ProbeRegistry::registration(folder_, provider);
}

ProviderProbeRegistration ProviderProbeRegistrationStore::trust(const ProviderProbeManifest& manifest, std::string registeredBy,
                                                                BridgeDate now) const {
    return ProbeRegistry::trust(folder_, manifest, std::move(registeredBy), now);
}

bool ProviderProbeRegistrationStore::revoke(std::string_view provider) const { return ProbeRegistry::revoke(folder_, provider); }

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
