#pragma once

// The built-in catalog of operator credentials. Every operator credential that the system will
// store, read, hand to a child command, transfer or probe is a row of this compiled-in table; a
// name that is not here is refused everywhere.

#include "VantleCredentialProofs/Probes/ConnectivityProbe.h"
#include "VantleDocuments/EnumNames.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Which channels may ever hand a credential's value out.
struct OperatorCredentialDeliveryClass {
    enum class Case { internalOperation, scopedCapability, destinationBound, legacyRaw };
    friend constexpr auto enumNames(Case) {
        return std::to_array<EnumName<Case>>({
            {Case::internalOperation, "internal-operation"},
            {Case::scopedCapability, "scoped-capability"},
            {Case::destinationBound, "destination-bound"},
            {Case::legacyRaw, "legacy-raw"},
        });
    }
    Case kind = Case::legacyRaw;
    std::string id;  // the payload of internalOperation and scopedCapability; empty otherwise

    static OperatorCredentialDeliveryClass internalOperation(std::string id) { return {Case::internalOperation, std::move(id)}; }
    static OperatorCredentialDeliveryClass scopedCapability(std::string id) { return {Case::scopedCapability, std::move(id)}; }
    static OperatorCredentialDeliveryClass destinationBound() { return {Case::destinationBound, {}}; }
    static OperatorCredentialDeliveryClass legacyRaw() { return {Case::legacyRaw, {}}; }

    // "internal-operation", "scoped-capability", "destination-bound", "legacy-raw".
    std::string_view label() const noexcept;
    std::vector<std::string> identifiers() const;
    bool allowsLegacyRawRead() const noexcept { return kind == Case::legacyRaw; }
    bool allowsInternalOperation(std::string_view operationId) const noexcept {
        return kind == Case::internalOperation && id == operationId;
    }
    friend bool operator==(const OperatorCredentialDeliveryClass&, const OperatorCredentialDeliveryClass&) = default;
};

namespace OperatorCredentialInternalOperation {
inline constexpr std::string_view releaseManifestSigning = "sign-release-manifest";
}

struct OperatorCredentialValueKind {
    // appleAppSpecificPassword: Apple's app-specific password in the form Apple shows it, four
    // groups of four lowercase letters joined by hyphens (19 characters, under the opaque floor),
    // or any value the opaque rule accepts.
    enum class Case { googleMailAppPassword, appleAppSpecificPassword, opaque };
    Case kind = Case::opaque;
    std::string mailbox;  // googleMailAppPassword only

    static OperatorCredentialValueKind googleMailAppPassword(std::string mailbox) {
        return {Case::googleMailAppPassword, std::move(mailbox)};
    }
    static OperatorCredentialValueKind appleAppSpecificPassword() { return {Case::appleAppSpecificPassword, {}}; }
    static OperatorCredentialValueKind opaque() { return {Case::opaque, {}}; }
    friend bool operator==(const OperatorCredentialValueKind&, const OperatorCredentialValueKind&) = default;
};

struct OperatorTransferDestination {
    struct Kind {
        enum class Case { file, stdinCommand };
        Case kind = Case::file;
        std::string path;                  // file
        std::vector<std::string> command;  // stdinCommand: program and arguments
        friend bool operator==(const Kind&, const Kind&) = default;
    };
    std::string id;
    Kind kind;
    std::string label;
    friend bool operator==(const OperatorTransferDestination&, const OperatorTransferDestination&) = default;
};

// One declared question about what a credential can do, answered by its own GET request.
struct OperatorScopeProbe {
    std::string id;
    std::string question;
    std::string impliesWhenReachable;
    std::string impliesWhenUnauthorized;
    ConnectivityProbe probe;

    OperatorScopeProbe(std::string id, std::string question, std::string impliesWhenReachable, std::string impliesWhenUnauthorized,
                       std::string url, std::string headerName, std::string headerValuePrefix, std::vector<int> successStatuses,
                       std::vector<int> unauthorizedStatuses);
    friend bool operator==(const OperatorScopeProbe&, const OperatorScopeProbe&) = default;
};

struct OperatorCredential {
    std::string name;
    std::optional<std::string> project;
    std::string account;
    std::string displayLabel;
    std::optional<std::string> destinationLabel;
    std::string saveReason;
    std::string consentNotice;
    OperatorCredentialDeliveryClass deliveryClass;
    OperatorCredentialValueKind valueKind;
    bool allowIngest = false;
    bool allowManualSet = true;
    std::vector<OperatorTransferDestination> transferDestinations;
    std::optional<ConnectivityProbe> connectivityProbe;
    std::optional<std::string> providerProbe;
    std::vector<OperatorScopeProbe> scopeProbes;

    // destinationLabel when present, else displayLabel.
    const std::string& destination() const noexcept { return destinationLabel ? *destinationLabel : displayLabel; }
    std::optional<OperatorTransferDestination> destination(std::string_view id) const;

    // The value to store for a pasted value: a Google Mail app password loses grouping spaces
    // and invisible characters; an opaque value is trimmed and must be 20 to 512 characters with
    // no space or control character. Throws CredentialError::invalid; the message never holds
    // the value.
    SecretBytes normalizeForStorage(ByteView pasted) const;

    friend bool operator==(const OperatorCredential&, const OperatorCredential&) = default;
};

namespace OperatorCredentialCatalog {

inline constexpr std::string_view service = "brassfield.quillmark.operator-credentials";
inline constexpr std::string_view project = "operator-credentials";
inline constexpr std::string_view namespaceName = "operator-keychain";  // `namespace` in the design

// The rows, in table order; built once, never changed.
const std::vector<OperatorCredential>& all();
const std::vector<std::string>& names();
// True when a row's name equals the text exactly.
bool contains(std::string_view name) noexcept;
// Throws CredentialError::invalid("Unknown operator credential '<name>'; expected one of: ...").
OperatorCredential credential(std::string_view name);
std::vector<OperatorCredential> credentials(std::string_view inProject);
std::vector<OperatorCredential> operatorGlobal();

}  // namespace OperatorCredentialCatalog

}  // namespace vantle
