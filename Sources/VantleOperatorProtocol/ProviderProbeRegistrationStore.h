#pragma once

// The registry of the probe recipes a person approved on this computer: registrations.json in the
// folder "ProviderProbes/v1" of the user's protected state folder (ProtectedFolder.h), one JSON
// array of registrations, oldest trust first, read and rewritten whole under the store lock
// (.registrations.lock). A registration decides where a stored credential may be sent without a
// prompt, so it never lies where the person's other programs (agents among them) can write: only
// the app and the tool, holding the protected group, reach it. At most one registration per
// provider; every read and write validates every stored recipe again and checks that it is still
// the one whose digest was approved, so a recipe that fails either is never handed to a probe.
// Every operation reads the file afresh; the object holds no state.
//
// Beside the store: the receipts of a trust and a revocation, and the listing of the compiled
// identify probes beside the trusted recipes.

#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleDocuments/BridgeJSON.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class ProviderProbeRegistrationStore {
public:
    static constexpr std::string_view defaultFolder = "ProviderProbes/v1";
    static constexpr std::string_view fileName = "registrations.json";
    static constexpr std::string_view lockFileName = ".registrations.lock";

    // The registry in a folder of the protected state folder (tests name their own). Touches
    // nothing.
    explicit ProviderProbeRegistrationStore(std::filesystem::path protectedFolder = std::filesystem::path(defaultFolder));

    // <state root>/<uid>/<folder>: for reports and tests; never opened by this path.
    std::filesystem::path directory() const;

    // Every registration in file order. No folder or no file: an empty list, nothing made or
    // locked. Throws CredentialError (a stored recipe that breaks a rule, or whose digest is not
    // the approved one; the lock), DocumentError for a file that does not decode, and the
    // protected folder's and the file readers' errors.
    std::vector<ProviderProbeRegistration> registrations() const;
    // The first registration whose provider equals the name exactly (letter case counts).
    std::optional<ProviderProbeRegistration> registration(std::string_view provider) const;
    // Records a person's approval: validates the recipe (nothing is touched when it fails), then
    // under the lock replaces every registration of its provider with the new one at the end.
    // Binding the approval to the recipe the person previewed is the caller's duty
    // (ProviderProbeManifest::parseApproved).
    ProviderProbeRegistration trust(const ProviderProbeManifest& manifest, std::string registeredBy, BridgeDate now) const;
    // Removes every registration of the provider; false, with nothing written, when there was none.
    bool revoke(std::string_view provider) const;

private:
    std::filesystem::path folder_;
};

struct ProviderProbeTrustReceipt {
    std::string status = "trusted";
    std::string provider;
    std::string host;
    std::string digest;
    BridgeDate registeredAt{};
    std::string note;

    static ProviderProbeTrustReceipt make(const ProviderProbeRegistration& registration);
    BridgeJSONValue toJSON() const;
    static ProviderProbeTrustReceipt decode(const nlohmann::json& json);
    friend bool operator==(const ProviderProbeTrustReceipt&, const ProviderProbeTrustReceipt&) = default;
};

struct ProviderProbeRevokeReceipt {
    std::string status;
    std::string provider;

    // "revoked" when a registration was removed, else "not-trusted".
    static ProviderProbeRevokeReceipt make(std::string provider, bool removed);
    BridgeJSONValue toJSON() const;
    static ProviderProbeRevokeReceipt decode(const nlohmann::json& json);
    friend bool operator==(const ProviderProbeRevokeReceipt&, const ProviderProbeRevokeReceipt&) = default;
};

struct ProviderProbeListing {
    struct Entry {
        std::string provider;
        std::string host;
        std::string origin;
        std::optional<std::string> digest;
        std::optional<BridgeDate> registeredAt;
        std::optional<std::string> registeredBy;

        BridgeJSONValue toJSON() const;
        static Entry decode(const nlohmann::json& json);
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string status = "ok";
    std::vector<Entry> providers;

    // The compiled probes first ("compiled", the host of the url, or the url text when it has
    // none), then the registrations ("registered"); nothing merged or sorted.
    static ProviderProbeListing make(const std::vector<CredentialProviderIdentifyProbe>& compiled,
                                     const std::vector<ProviderProbeRegistration>& registered);
    BridgeJSONValue toJSON() const;
    static ProviderProbeListing decode(const nlohmann::json& json);
    friend bool operator==(const ProviderProbeListing&, const ProviderProbeListing&) = default;
};

}  // namespace vantle
