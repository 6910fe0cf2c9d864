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

#include "VantleCredentialProofs/Coordinates/CredentialError.h"
#include "VantleCredentialProofs/Probes/CredentialProviderIdentify.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"
#include "VantleOperatorProtocol/ProviderRegistrationStore.h"
#include "VantleDocuments/BridgeJSON.h"
#include "VantleDocuments/DocumentFields.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// What the probe registry names of the registration store. Its reads and writes throw
// CredentialError (a stored recipe that breaks a rule, or whose digest is not the approved one;
// duplicate providers before a write; the lock). Binding an approval to the recipe the person
// previewed is the caller's duty (ProviderProbeManifest::parseApproved).
struct ProviderProbeRegistryRules {
    using Registration = ProviderProbeRegistration;
    using Error = CredentialError;
    // decision OPR-07
    static constexpr std::string_view defaultFolder = "ProviderProbes/v1";
    static constexpr std::string_view fileName = "registrations.json";
    static constexpr std::string_view lockFileName = ".registrations.lock";
    // A few dozen recipes of at most 64 KiB each stay far below this; a larger file is not one
    // this store wrote.
    static constexpr std::size_t maximumBytes = 16 * 1024 * 1024;
    static constexpr std::string_view lockRefused = "Could not lock the provider probe registry";
    static constexpr std::string_view lockUnopened = "Could not open the provider probe registry lock";
    static constexpr std::string_view notADirectory = "Provider probe registry path is not a directory";

    static void checkLoaded(const std::vector<Registration>& registrations);
    static void checkPersisted(const std::vector<Registration>& registrations);
};

using ProviderProbeRegistrationStore = ProviderRegistrationStore<ProviderProbeRegistryRules>;
extern template class ProviderRegistrationStore<ProviderProbeRegistryRules>;

struct ProviderProbeTrustReceipt {
    std::string status = "trusted";
    std::string provider;
    std::string host;
    std::string digest;
    BridgeDate registeredAt{};
    std::string note;

    static ProviderProbeTrustReceipt make(const ProviderProbeRegistration& registration);
    static constexpr auto fields() {
        using DocumentFields::field;
        using R = ProviderProbeTrustReceipt;
        return std::make_tuple(field("status", &R::status), field("provider", &R::provider), field("host", &R::host),
                               field("digest", &R::digest), field("registeredAt", &R::registeredAt), field("note", &R::note));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProviderProbeTrustReceipt decode(const nlohmann::json& json) { return DocumentFields::decode<ProviderProbeTrustReceipt>(json); }
    friend bool operator==(const ProviderProbeTrustReceipt&, const ProviderProbeTrustReceipt&) = default;
};

struct ProviderProbeRevokeReceipt {
    std::string status;
    std::string provider;

    // "revoked" when a registration was removed, else "not-trusted".
    static ProviderProbeRevokeReceipt make(std::string provider, bool removed);
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &ProviderProbeRevokeReceipt::status),
                               field("provider", &ProviderProbeRevokeReceipt::provider));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProviderProbeRevokeReceipt decode(const nlohmann::json& json) {
        return DocumentFields::decode<ProviderProbeRevokeReceipt>(json);
    }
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

        static constexpr auto fields() {
            using DocumentFields::field;
            return std::make_tuple(field("provider", &Entry::provider), field("host", &Entry::host), field("origin", &Entry::origin),
                                   field("digest", &Entry::digest), field("registeredAt", &Entry::registeredAt),
                                   field("registeredBy", &Entry::registeredBy));
        }
        BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
        static Entry decode(const nlohmann::json& json) { return DocumentFields::decode<Entry>(json); }
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string status = "ok";
    std::vector<Entry> providers;

    // The compiled probes first ("compiled", the host of the url, or the url text when it has
    // none), then the registrations ("registered"); nothing merged or sorted.
    static ProviderProbeListing make(const std::vector<CredentialProviderIdentifyProbe>& compiled,
                                     const std::vector<ProviderProbeRegistration>& registered);
    static constexpr auto fields() {
        using DocumentFields::field;
        return std::make_tuple(field("status", &ProviderProbeListing::status), field("providers", &ProviderProbeListing::providers));
    }
    BridgeJSONValue toJSON() const { return DocumentFields::encode(*this); }
    static ProviderProbeListing decode(const nlohmann::json& json) { return DocumentFields::decode<ProviderProbeListing>(json); }
    friend bool operator==(const ProviderProbeListing&, const ProviderProbeListing&) = default;
};

}  // namespace vantle
