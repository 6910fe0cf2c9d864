#include "VantleBrowserProtocol/BrowserCredentialRegistrationStore.h"

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <cerrno>
#include <set>

namespace vantle {

namespace {

// Eight connectors of at most 32 KiB of manifest each stay far below this; a larger file is not
// one this store wrote.
constexpr std::size_t maximumBrowserRegistryBytes = 16 * 1024 * 1024;

FileDescriptor browserRegistryLock(const ProtectedFolder& folder) {
    try {
        return folder.lockFile(BrowserCredentialRegistrationStore::lockFileName);
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unsafe)
            throw BrowserCredentialError::io("Could not lock the browser credential registry");
        throw BrowserCredentialError::io("Could not open the browser credential registry lock");
    }
}

void checkBrowserRegistrations(const std::vector<BrowserCredentialRegistration>& registrations) {
    std::set<std::string> providers;
    for (const auto& registration : registrations) providers.insert(registration.manifest.provider);
    if (providers.size() != registrations.size())
        throw BrowserCredentialError::invalid("The browser credential registry has duplicate providers");
    for (const auto& registration : registrations) registration.manifest.validate();
}

std::vector<BrowserCredentialRegistration> loadBrowserRegistrations(const ProtectedFolder& folder) {
    const std::optional<Bytes> bytes =
        folder.readOwnPrivateIfExists(BrowserCredentialRegistrationStore::fileName, maximumBrowserRegistryBytes);
    if (!bytes) return {};
    const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
    if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
    std::vector<BrowserCredentialRegistration> registrations;
    for (const nlohmann::json& element : document) registrations.push_back(BrowserCredentialRegistration::decode(element));
    checkBrowserRegistrations(registrations);
    return registrations;
}

void persistBrowserRegistrations(const ProtectedFolder& folder, const std::vector<BrowserCredentialRegistration>& registrations) {
    const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(registrations));
    // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
    folder.writeAtomically(BrowserCredentialRegistrationStore::fileName, ByteView(document));
}

ProtectedFolder openBrowserRegistryForWriting(const std::filesystem::path& relative) {
    try {
        return ProtectedFolder::open(relative);
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR)
            throw BrowserCredentialError::io("Browser credential registry path is not a directory");
        throw;
    }
}

}  // namespace

BridgeJSONValue BrowserCredentialRegistration::toJSON() const {
    BridgeJSONValue object = BridgeJSONValue::object();
    object.set("manifest", manifest.toJSON());
    object.set("digest", digest);
    object.set("registeredAt", BridgeJSONValue(registeredAt));
    object.set("registeredBy", registeredBy);
    return object;
}

BrowserCredentialRegistration BrowserCredentialRegistration::decode(const nlohmann::json& object) {
    return BrowserCredentialRegistration{BrowserCredentialManifest::decode(BridgeJSON::requiredMember(object, "manifest")),
                                         BridgeJSON::requiredString(object, "digest"), BridgeJSON::requiredDate(object, "registeredAt"),
                                         BridgeJSON::requiredString(object, "registeredBy")};
}

BrowserCredentialRegistrationStore::BrowserCredentialRegistrationStore(std::filesystem::path protectedFolder)
    : folder_(std::move(protectedFolder)) {}

std::filesystem::path BrowserCredentialRegistrationStore::directory() const { return ProtectedFolder::pathOf(folder_); }

std::vector<BrowserCredentialRegistration> BrowserCredentialRegistrationStore::registrations() const {
    std::optional<ProtectedFolder> folder;
    try {
        folder = ProtectedFolder::openIfExists(folder_);
    } catch (const ProtectedFolderError& error) {
        if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR) return {};
        throw;
    }
    if (!folder || !folder->files().has(fileName)) return {};
    const FileDescriptor lock = browserRegistryLock(*folder);
    return loadBrowserRegistrations(*folder);
}

std::optional<BrowserCredentialRegistration> BrowserCredentialRegistrationStore::registration(std::string_view provider) const {
    for (BrowserCredentialRegistration& registration : registrations())
        if (registration.manifest.provider == provider) return std::move(registration);
    return std::nullopt;
}

BrowserCredentialRegistration BrowserCredentialRegistrationStore::trust(const BrowserCredentialManifest& manifest, std::string registeredBy,
                                                                        BridgeDate now) const {
    manifest.validate();
    const ProtectedFolder folder = openBrowserRegistryForWriting(folder_);
    const FileDescriptor lock = browserRegistryLock(folder);
    std::vector<BrowserCredentialRegistration> stored = loadBrowserRegistrations(folder);
    BrowserCredentialRegistration registration{manifest, manifest.digest(), now, std::move(registeredBy)};
    std::erase_if(stored, [&](const BrowserCredentialRegistration& existing) { return existing.manifest.provider == manifest.provider; });
    stored.push_back(registration);
    persistBrowserRegistrations(folder, stored);
    return registration;
}

bool BrowserCredentialRegistrationStore::revoke(std::string_view provider) const {
    const ProtectedFolder folder = openBrowserRegistryForWriting(folder_);
    const FileDescriptor lock = browserRegistryLock(folder);
    std::vector<BrowserCredentialRegistration> stored = loadBrowserRegistrations(folder);
    const std::size_t removed =
        std::erase_if(stored, [&](const BrowserCredentialRegistration& existing) { return existing.manifest.provider == provider; });
    if (removed == 0) return false;
    persistBrowserRegistrations(folder, stored);
    return true;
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
