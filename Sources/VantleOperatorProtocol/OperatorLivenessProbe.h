#pragma once

// Which connectivity probe proves that a catalog credential is live: the one compiled into its
// catalog row, or the liveness probe of a recipe a person trusted on this computer for the
// provider the row names. When neither applies the answer is a sentence saying why the
// credential stays unproven; an unprobed credential is never reported as passing.

#include "VantleCredentialProofs/Probes/ConnectivityProbe.h"
#include "VantleOperatorProtocol/OperatorCredentialCatalog.h"
#include "VantleOperatorProtocol/ProviderProbeManifest.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

struct OperatorLivenessProbeSource {
    enum class Case { compiled, registeredManifest };
    Case kind = Case::compiled;
    std::string provider;  // registeredManifest: the provider name the catalog row declares
    std::string digest;    // registeredManifest: the registration's digest

    static OperatorLivenessProbeSource compiled() { return {}; }
    static OperatorLivenessProbeSource registeredManifest(std::string provider, std::string digest) {
        return {Case::registeredManifest, std::move(provider), std::move(digest)};
    }
    // "compiled", or "manifest:" and the provider.
    std::string label() const { return kind == Case::compiled ? std::string("compiled") : "manifest:" + provider; }
    std::optional<std::string> manifestDigest() const { return kind == Case::compiled ? std::nullopt : std::optional<std::string>(digest); }
    friend bool operator==(const OperatorLivenessProbeSource&, const OperatorLivenessProbeSource&) = default;
};

struct OperatorLivenessProbeResolution {
    // Resolved: the probe and where it came from. Unavailable: why there is none.
    std::optional<ConnectivityProbe> probe;
    std::optional<OperatorLivenessProbeSource> source;
    std::string reason;

    bool resolved() const noexcept { return probe.has_value(); }
    static OperatorLivenessProbeResolution resolvedWith(ConnectivityProbe probe, OperatorLivenessProbeSource source) {
        return {std::move(probe), std::move(source), {}};
    }
    static OperatorLivenessProbeResolution unavailable(std::string reason) { return {std::nullopt, std::nullopt, std::move(reason)}; }
    friend bool operator==(const OperatorLivenessProbeResolution&, const OperatorLivenessProbeResolution&) = default;
};

namespace OperatorLivenessProbeResolver {

using RegistrationLookup = std::function<std::optional<ProviderProbeRegistration>(std::string_view provider)>;

// The compiled probe wins; otherwise the lookup is called at most once, with the provider the row
// names, and its failure is reported as a local fault, never as evidence about the credential.
// Never throws.
OperatorLivenessProbeResolution resolve(const OperatorCredential& credential, const RegistrationLookup& registration) noexcept;

}  // namespace OperatorLivenessProbeResolver

}  // namespace vantle
