#pragma once

// The registry of the browser connector manifests a person trusted on this computer:
// registrations.json in the folder "BrowserCredentials/v1" of the user's protected state folder
// (ProtectedFolder.h), one JSON array of registrations in the order of trust, read and rewritten
// whole under the store lock (.registrations.lock). A registration decides to which connector a
// project key is sealed without a prompt, so it never lies where the person's other programs
// (agents among them) can write: only the app and the tool, holding the protected group, reach
// it. At most one registration per provider, each pinning one exact manifest by its digest.
// Every operation reads the file afresh; the object holds no state.

#include "VantleBrowserProtocol/BrowserCredentialManifest.h"
#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

class BrowserCredentialRegistrationStore {
public:
    static constexpr std::string_view defaultFolder = "BrowserCredentials/v1";
    static constexpr std::string_view fileName = "registrations.json";
    static constexpr std::string_view lockFileName = ".registrations.lock";

    // The registry in a folder of the protected state folder (tests name their own). Touches nothing.
    explicit BrowserCredentialRegistrationStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));

    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;

    // Every registration in registry order. No folder or no file: an empty list, nothing made or
    // locked. Throws BrowserCredentialError (duplicate providers, a stored manifest that breaks a
    // rule, the lock), DocumentError for a file that does not decode, and the folder's errors.
    std::vector<BrowserCredentialRegistration> registrations() const;
    // The first registration whose provider equals the text exactly.
    std::optional<BrowserCredentialRegistration> registration(std::string_view provider) const;
    // Validates the manifest (nothing is touched when it fails), then under the lock replaces every
    // registration of its provider with the new one at the end.
    BrowserCredentialRegistration trust(const BrowserCredentialManifest& manifest, std::string registeredBy, BridgeDate now) const;
    // Removes every registration of the provider; false, with nothing written, when there was none.
    bool revoke(std::string_view provider) const;

private:
    std::filesystem::path folder_;
};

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

        BridgeJSONValue toJSON() const;
        static Entry decode(const nlohmann::json& object);
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string status = "ok";
    std::vector<Entry> connectors;

    static BrowserCredentialListing make(const std::vector<BrowserCredentialRegistration>& registrations);
    BridgeJSONValue toJSON() const;
    static BrowserCredentialListing decode(const nlohmann::json& object);
    friend bool operator==(const BrowserCredentialListing&, const BrowserCredentialListing&) = default;
};

}  // namespace vantle
