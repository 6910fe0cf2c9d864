/*
 * Keeps approved provider probe recipes as one JSON array in a protected folder, at most one
 * registration per provider, and builds the receipts and the listing that report on them. Trusting
 * and revoking follow one path: open the folder, take the registry lock, load the whole array,
 * change it in memory and write it back whole. Lookups load under the same lock, but take an
 * absent registry as an empty one. The checks run on load and again before a write, and each call
 * reads the file afresh, so a change made by another process is seen by the next call.
 */
#include "VantleCredentialProtocol/ProviderProbeRegistrationStore.h"

#include "VantleCredentialProtocol/CredentialError.h"
#include "VantleCredentialProtocol/ProbeURL.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <cerrno>
#include <set>

namespace vantle {

namespace {

// A few dozen recipes of at most 64 KiB each stay far below this; a larger file is not one this
// store wrote.
constexpr std::size_t maximumRegistryFileBytes = 16 * 1024 * 1024;

// The lock belongs to the returned descriptor, so a caller keeps it in a named local until its
// load, and any write that follows, is done. Dropping it between the two would let another
// writer's change be overwritten by a stale list.
FileDescriptor registryLock(const ProtectedFolder& folder) {
    try {
        return folder.lockFile(ProviderProbeRegistrationStore::lockFileName);
    } catch (const ProtectedFolderError& error) {
        // A lock file that is not a private regular file of this user cannot be used; one that is
        // could not be opened or locked.
        if (error.kind() == ProtectedFolderError::Case::unsafe) throw CredentialError::io("Could not lock the provider probe registry");
        throw CredentialError::io("Could not open the provider probe registry lock");
    }
}

// Every stored recipe passes the manifest rules and is the recipe whose digest was approved: an
// approval binds one exact recipe, so a registration whose recipe no longer has its digest is no
// approval at all.
void checkRegistrations(const std::vector<ProviderProbeRegistration>& registrations) {
    for (const ProviderProbeRegistration& registration : registrations) {
        // The manifest rules come before the digest, so a recipe that breaks them is reported by
        // validate() and not as a changed recipe.
        registration.manifest.validate();
        if (registration.manifest.digest() != registration.digest) {
            throw CredentialError::invalid("The provider probe registry holds a '" + registration.manifest.provider +
                                           "' recipe that is not the one approved; trust it again");
        }
    }
}

// Loading is all or nothing: one element that does not decode or fails its check makes the whole
// load throw, and no partial list is returned. Only a missing file counts as an empty registry; a
// document that is not an array is an error. The caller must hold the registry lock.
std::vector<ProviderProbeRegistration> loadRegistrations(const ProtectedFolder& folder) {
    const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(ProviderProbeRegistrationStore::fileName, maximumRegistryFileBytes);
    if (!bytes) return {};
    const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<ProviderProbeRegistration> registrations;
    for (const nlohmann::json& element : document) registrations.push_back(ProviderProbeRegistration::decode(element));
    checkRegistrations(registrations);
    return registrations;
}

// Both checks run before anything is written, so a list that fails them leaves the stored file as
// it was. The caller must hold the registry lock from before its load until this returns.
void persistRegistrations(const ProtectedFolder& folder, const std::vector<ProviderProbeRegistration>& registrations) {
    std::set<std::string> providers;
    for (const auto& registration : registrations) providers.insert(registration.manifest.provider);
    // The set keeps one name per provider, so a shorter set means a repeat: registrations for a, b
    // and a give 2 names against 3 entries and are refused.
    if (providers.size() != registrations.size()) throw CredentialError::invalid("The provider probe registry has duplicate providers");
    checkRegistrations(registrations);
    const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(registrations));
    // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
    folder.writeAtomically(ProviderProbeRegistrationStore::fileName, ByteView(document));
}

// Gives the case of a non-directory at the registry's place its own message; every other folder
// error passes through unchanged. A lookup answers the same case with an empty list, but a change
// has nowhere to go and must fail.
ProtectedFolder openRegistryForWriting(const std::filesystem::path& relative) {
    try {
        return ProtectedFolder::open(relative);
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR)
            throw CredentialError::io("Provider probe registry path is not a directory");
        throw;
    }
}

}  // namespace

ProviderProbeRegistrationStore::ProviderProbeRegistrationStore(std::filesystem::path protectedFolder)
    : folder_(std::move(protectedFolder)) {}

std::filesystem::path ProviderProbeRegistrationStore::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<ProviderProbeRegistration> ProviderProbeRegistrationStore::registrations() const {
    std::optional<ProtectedFolder> folder;
    try {
        folder = ProtectedFolder::openIfExists(folder_);
    } catch (const ProtectedFolderError& error) {
        // Something that is not a folder where the registry should be holds no registrations.
        if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR) return {};
        throw;
    }
    // Looking for the file first lets a lookup on an absent registry answer without taking the
    // lock. Should the file vanish after this test, the load still gives an empty list.
    if (!folder || !folder->files().has(fileName)) return {};
    const FileDescriptor lock = registryLock(*folder);
    return loadRegistrations(*folder);
}

std::optional<ProviderProbeRegistration> ProviderProbeRegistrationStore::registration(std::string_view provider) const {
    for (ProviderProbeRegistration& registration : registrations()) {
        // The loop runs over a temporary vector that this call owns, so moving the match out of it
        // disturbs no stored state.
        if (registration.manifest.provider == provider) return std::move(registration);
    }
    return std::nullopt;
}

// Adds or replaces the approval for the manifest's provider and returns what was stored. The
// manifest is validated before the folder is opened, so an invalid one fails without touching the
// registry.
ProviderProbeRegistration ProviderProbeRegistrationStore::trust(const ProviderProbeManifest& manifest, std::string registeredBy,
                                                                BridgeDate now) const {
    manifest.validate();
    const ProtectedFolder folder = openRegistryForWriting(folder_);
    const FileDescriptor lock = registryLock(folder);
    std::vector<ProviderProbeRegistration> stored = loadRegistrations(folder);
    // The digest is computed here from the manifest itself, which ties the approval to the recipe
    // being stored and lets it pass the check made before the write.
    ProviderProbeRegistration registration{manifest, manifest.digest(), now, std::move(registeredBy)};
    // Removing the provider's earlier entry keeps providers unique. With a, b stored, trusting a
    // again leaves b, a: the new approval moves to the end and the old digest is gone.
    std::erase_if(stored, [&](const ProviderProbeRegistration& existing) { return existing.manifest.provider == manifest.provider; });
    stored.push_back(registration);
    persistRegistrations(folder, stored);
    return registration;
}

bool ProviderProbeRegistrationStore::revoke(std::string_view provider) const {
    const ProtectedFolder folder = openRegistryForWriting(folder_);
    const FileDescriptor lock = registryLock(folder);
    std::vector<ProviderProbeRegistration> stored = loadRegistrations(folder);
    const std::size_t removed =
        std::erase_if(stored, [&](const ProviderProbeRegistration& existing) { return existing.manifest.provider == provider; });
    // With nothing to remove the file is not rewritten; the false result becomes the "not-trusted"
    // status when passed to the revoke receipt.
    if (removed == 0) return false;
    persistRegistrations(folder, stored);
    return true;
}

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

// The note is read back as text and not rebuilt from the provider, so a decoded receipt keeps the
// wording it was sent with.
ProviderProbeTrustReceipt ProviderProbeTrustReceipt::decode(const nlohmann::json& json) {
    return ProviderProbeTrustReceipt{BridgeJSON::requiredString(json, "status"),     BridgeJSON::requiredString(json, "provider"),
                                     BridgeJSON::requiredString(json, "host"),       BridgeJSON::requiredString(json, "digest"),
                                     BridgeJSON::requiredDate(json, "registeredAt"), BridgeJSON::requiredString(json, "note")};
}

ProviderProbeRevokeReceipt ProviderProbeRevokeReceipt::make(std::string provider, bool removed) {
    // Both results are ordinary answers: removed = false gives "not-trusted", so revoking an
    // unknown provider is reported and not raised as an error.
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
    // A compiled probe has no approval time, so the key is left out for it; decode reads the date
    // as optional to match.
    if (registeredAt) object.set("registeredAt", BridgeJSONValue(*registeredAt));
    object.set("registeredBy", registeredBy);
    return object;
}

ProviderProbeListing::Entry ProviderProbeListing::Entry::decode(const nlohmann::json& json) {
    return Entry{BridgeJSON::requiredString(json, "provider"),   BridgeJSON::requiredString(json, "host"),
                 BridgeJSON::requiredString(json, "origin"),     BridgeJSON::optionalString(json, "digest"),
                 BridgeJSON::optionalDate(json, "registeredAt"), BridgeJSON::optionalString(json, "registeredBy")};
}

// Lists compiled probes first, then registered ones, each group in its given order. The two are
// not merged: a provider found in both appears twice, told apart by its origin.
ProviderProbeListing ProviderProbeListing::make(const std::vector<CredentialProviderIdentifyProbe>& compiled,
                                                const std::vector<ProviderProbeRegistration>& registered) {
    ProviderProbeListing listing;
    for (const auto& probe : compiled) {
        const auto url = ProbeURL::parse(probe.url);
        // A URL that does not parse is shown whole in place of its host, so the probe still
        // appears in the listing. The three empty fields are the digest, time and registrant,
        // which only an approval has.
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
