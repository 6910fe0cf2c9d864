#pragma once

// The file behind a registry of manifests a person trusted (ProviderRegistrationStore.h): one
// JSON array in a folder of the user's protected state folder (ProtectedFolder.h), read and
// rewritten whole under the registry's lock, and the store's members over it. Only the one source
// of each registry includes this, and instantiates its store there.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleOperatorProtocol/ProviderRegistrationStore.h"
#include "VantlePlatform/ItemStore/ProtectedFolder.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

template <class Rules>
class ProviderRegistrationFile {
public:
    using Registration = typename Rules::Registration;
    using Manifest = decltype(Registration::manifest);
    using Error = typename Rules::Error;

    // True when two registrations name one provider.
    static bool hasDuplicateProviders(const std::vector<Registration>& registrations) {
        std::set<std::string> providers;
        for (const Registration& registration : registrations) providers.insert(registration.manifest.provider);
        return providers.size() != registrations.size();
    }

    // Every registration in file order. Something that is not a folder where the registry should
    // be, no folder or no file: an empty list, nothing made or locked.
    static std::vector<Registration> registrations(const std::filesystem::path& relative) {
        std::optional<ProtectedFolder> folder;
        try {
            folder = ProtectedFolder::openIfExists(relative);
        } catch (const ProtectedFolderError& error) {
            if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR) return {};
            throw;
        }
        if (!folder || !folder->files().has(Rules::fileName)) return {};
        const FileDescriptor lock = lockOf(*folder);
        return load(*folder);
    }

    // The first registration whose provider equals the text exactly.
    static std::optional<Registration> registration(const std::filesystem::path& relative, std::string_view provider) {
        for (Registration& registration : registrations(relative))
            if (registration.manifest.provider == provider) return std::move(registration);
        return std::nullopt;
    }

    // Validates the manifest (nothing is touched when it fails), then under the lock replaces every
    // registration of its provider with the new one at the end.
    static Registration trust(const std::filesystem::path& relative, const Manifest& manifest, std::string registeredBy, BridgeDate now) {
        manifest.validate();
        const ProtectedFolder folder = openForWriting(relative);
        const FileDescriptor lock = lockOf(folder);
        std::vector<Registration> stored = load(folder);
        Registration registration{manifest, manifest.digest(), now, std::move(registeredBy)};
        std::erase_if(stored, [&](const Registration& existing) { return existing.manifest.provider == manifest.provider; });
        stored.push_back(registration);
        persist(folder, stored);
        return registration;
    }

    // Removes every registration of the provider; false, with nothing written, when there was none.
    static bool revoke(const std::filesystem::path& relative, std::string_view provider) {
        const ProtectedFolder folder = openForWriting(relative);
        const FileDescriptor lock = lockOf(folder);
        std::vector<Registration> stored = load(folder);
        const std::size_t removed =
            std::erase_if(stored, [&](const Registration& existing) { return existing.manifest.provider == provider; });
        if (removed == 0) return false;
        persist(folder, stored);
        return true;
    }

private:
    static FileDescriptor lockOf(const ProtectedFolder& folder) {
        try {
            return folder.lockFile(Rules::lockFileName);
        } catch (const ProtectedFolderError& error) {
            // A lock file that is not a private regular file of this user cannot be used; one that
            // is could not be opened or locked.
            if (error.kind() == ProtectedFolderError::Case::unsafe) throw Error::io(std::string(Rules::lockRefused));
            throw Error::io(std::string(Rules::lockUnopened));
        }
    }

    static std::vector<Registration> load(const ProtectedFolder& folder) {
        const std::optional<Bytes> bytes = folder.readOwnPrivateIfExists(Rules::fileName, Rules::maximumBytes);
        if (!bytes) return {};
        const nlohmann::json document = BridgeJSON::decode(ByteView(*bytes));
        if (!document.is_array()) throw DocumentError(DocumentError::Case::typeMismatch);
        std::vector<Registration> registrations;
        for (const nlohmann::json& element : document) registrations.push_back(Registration::decode(element));
        Rules::checkLoaded(registrations);
        return registrations;
    }

    static void persist(const ProtectedFolder& folder, const std::vector<Registration>& registrations) {
        Rules::checkPersisted(registrations);
        const Bytes document = BridgeJSON::encode(BridgeJSON::documentArray(registrations));
        // A temporary file created 0600, fsync, rename: a reader sees the old file or the whole new one.
        folder.writeAtomically(Rules::fileName, ByteView(document));
    }

    static ProtectedFolder openForWriting(const std::filesystem::path& relative) {
        try {
            return ProtectedFolder::open(relative);
        } catch (const ProtectedFolderError& error) {
            if (error.kind() == ProtectedFolderError::Case::unavailable && error.errorNumber() == ENOTDIR)
                throw Error::io(std::string(Rules::notADirectory));
            throw;
        }
    }
};

template <class Rules>
std::filesystem::path ProviderRegistrationStore<Rules>::directory() const {
    return ProtectedFolder::pathOf(folder_);
}

template <class Rules>
auto ProviderRegistrationStore<Rules>::registrations() const -> std::vector<Registration> {
    return ProviderRegistrationFile<Rules>::registrations(folder_);
}

template <class Rules>
auto ProviderRegistrationStore<Rules>::registration(std::string_view provider) const -> std::optional<Registration> {
    return ProviderRegistrationFile<Rules>::registration(folder_, provider);
}

template <class Rules>
auto ProviderRegistrationStore<Rules>::trust(const Manifest& manifest, std::string registeredBy, BridgeDate now) const -> Registration {
    return ProviderRegistrationFile<Rules>::trust(folder_, manifest, std::move(registeredBy), now);
}

template <class Rules>
bool ProviderRegistrationStore<Rules>::revoke(std::string_view provider) const {
    return ProviderRegistrationFile<Rules>::revoke(folder_, provider);
}

template <class Rules>
bool ProviderRegistrationStore<Rules>::hasDuplicateProviders(const std::vector<Registration>& registrations) {
    return ProviderRegistrationFile<Rules>::hasDuplicateProviders(registrations);
}

}  // namespace vantle
