#pragma once

// The registry of the browser connector manifests a person trusted on this computer:
// registrations.json in the folder "BrowserCredentials/v1" of the user's protected state folder
// (ProtectedFolder.h), one JSON array of registrations in the order of trust, read and rewritten
// whole under the store lock (.registrations.lock). A registration decides to which connector a
// project key is sealed without a prompt, so it never lies where the person's other programs
// (agents among them) can write: only the app and the tool, holding the protected group, reach
// it. At most one registration per provider, each pinning one exact manifest by its digest.
// Every operation reads the file afresh; the object holds no state.

#include "VantleBrowserProtocol/BrowserCredentialError.h"
#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"
#include "VantleOperatorProtocol/ProviderRegistrationStore.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantle {

struct BrowserCredentialRegistration {
    BrowserCredentialManifest manifest;
    std::string digest;
    BridgeDate registeredAt{};
    std::string registeredBy;

    BridgeJSONValue toJSON() const;
    static BrowserCredentialRegistration decode(const nlohmann::json& object);
    friend bool operator==(const BrowserCredentialRegistration&, const BrowserCredentialRegistration&) = default;
};

// What the browser connector registry names of the registration store. Its reads throw
// BrowserCredentialError for duplicate providers, a stored manifest that breaks a rule and the
// lock.
struct BrowserCredentialRegistryRules {
    using Registration = BrowserCredentialRegistration;
    using Error = BrowserCredentialError;
    static constexpr std::string_view defaultFolder = "BrowserCredentials/v1";
    static constexpr std::string_view fileName = "registrations.json";
    static constexpr std::string_view lockFileName = ".registrations.lock";
    // Eight connectors of at most 32 KiB of manifest each stay far below this; a larger file is
    // not one this store wrote.
    static constexpr std::size_t maximumBytes = 16 * 1024 * 1024;
    static constexpr std::string_view lockRefused = "Could not lock the browser credential registry";
    static constexpr std::string_view lockUnopened = "Could not open the browser credential registry lock";
    static constexpr std::string_view notADirectory = "Browser credential registry path is not a directory";

    static void checkLoaded(const std::vector<Registration>& registrations);
    static void checkPersisted(const std::vector<Registration>&) {}
};

using BrowserCredentialRegistrationStore = ProviderRegistrationStore<BrowserCredentialRegistryRules>;
extern template class ProviderRegistrationStore<BrowserCredentialRegistryRules>;

// The value-free listing of the trusted connectors that the command-line tool prints.
struct BrowserCredentialListing {
    struct Entry {
        std::string provider;
        std::vector<std::string> origins;
        std::vector<std::string> passwordTargets;
        std::string fieldSuffix;
        std::optional<std::vector<std::string>> captureSourceKeyIds;
        std::string digest;
        BridgeDate registeredAt{};
        std::string registeredBy;

        static constexpr auto fields() {
            return std::make_tuple(
                DocumentFields::field("provider", &Entry::provider), DocumentFields::field("origins", &Entry::origins),
                DocumentFields::field("passwordTargets", &Entry::passwordTargets),
                DocumentFields::field("fieldSuffix", &Entry::fieldSuffix),
                DocumentFields::field("captureSourceKeyIds", &Entry::captureSourceKeyIds), DocumentFields::field("digest", &Entry::digest),
                DocumentFields::field("registeredAt", &Entry::registeredAt), DocumentFields::field("registeredBy", &Entry::registeredBy));
        }
        BridgeJSONValue toJSON() const;
        static Entry decode(const nlohmann::json& object);
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string status = "ok";
    std::vector<Entry> connectors;

    static constexpr auto fields() {
        return std::make_tuple(DocumentFields::field("status", &BrowserCredentialListing::status),
                               DocumentFields::field("connectors", &BrowserCredentialListing::connectors));
    }
    static BrowserCredentialListing make(const std::vector<BrowserCredentialRegistration>& registrations);
    BridgeJSONValue toJSON() const;
    static BrowserCredentialListing decode(const nlohmann::json& object);
    friend bool operator==(const BrowserCredentialListing&, const BrowserCredentialListing&) = default;
};

}  // namespace vantle
