/*
 * Builds the scope report of a credential from the answers to its probes, and reads such reports
 * back from JSON. Each proof result first becomes a probe result whose implication depends on its
 * status; the report then gathers the implications of the reachable ones and picks one conclusion
 * for the whole set. Decoding takes the stored values as they are and derives nothing again.
 */
#include "VantleOperatorProtocol/OperatorScopeReport.h"

#include <algorithm>

namespace vantle {

namespace {

// An unknown status name is refused as corrupted data, so it cannot turn into the field's default
// status.
ConnectivityStatus scopeStatusOf(const nlohmann::json& json) {
    const auto status = fromRawValue<ConnectivityStatus>(BridgeJSON::requiredString(json, "status"));
    if (!status) throw DocumentError(DocumentError::Case::dataCorrupted, "status");
    return *status;
}

}  // namespace

OperatorScopeProbeResult OperatorScopeProbeResult::answering(const OperatorScopeProbe& probe, const ConnectivityResult& result) {
    // Starts from the text for nothing learned, so any status other than the two below keeps it,
    // including one added to the enum later.
    std::string implies(unreachedImplication);
    if (result.status == ConnectivityStatus::reachable) implies = probe.impliesWhenReachable;
    if (result.status == ConnectivityStatus::unauthorized) implies = probe.impliesWhenUnauthorized;
    return OperatorScopeProbeResult{probe.id, probe.question, result.status, result.providerStatusCode, std::move(implies)};
}

OperatorScopeProbeResult OperatorScopeProbeResult::decode(const nlohmann::json& json) {
    return OperatorScopeProbeResult{BridgeJSON::requiredString(json, "id"), BridgeJSON::requiredString(json, "question"),
                                    scopeStatusOf(json), BridgeJSON::optionalInteger(json, "providerStatusCode"),
                                    BridgeJSON::requiredString(json, "implies")};
}

OperatorScopeReport OperatorScopeReport::make(std::string coordinate, std::vector<OperatorScopeProbeResult> probes, BridgeDate checkedAt) {
    OperatorScopeReport report;
    report.coordinate = std::move(coordinate);
    report.checkedAt = checkedAt;
    for (const auto& result : probes) {
        if (result.status == ConnectivityStatus::reachable) report.measuredScope.push_back(result.implies);
    }
    // One unreached or misconfigured probe is enough to make the whole measurement incomplete.
    const bool incomplete = std::any_of(probes.begin(), probes.end(), [](const OperatorScopeProbeResult& result) {
        return result.status == ConnectivityStatus::unreachable || result.status == ConnectivityStatus::misconfigured;
    });
    // The order of these branches matters. With one reachable and one unreachable probe,
    // measuredScope holds one token, yet the conclusion must be the incomplete one. An empty list
    // has to be caught first, since it would otherwise fall through to the claim that every probe
    // was rejected.
    if (probes.empty()) {
        report.conclusion =
            "No scope probes are declared for this credential. Its scope cannot be measured from here, so it stays undeclared and "
            "resolves to the most pessimistic tier.";
    } else if (incomplete) {
        report.conclusion =
            "At least one probe did not reach the provider, so this measurement is INCOMPLETE. An unreached probe is not a denied one "
            "\u2014 do not read it as a narrower scope. Re-run before declaring anything.";
    } else if (report.measuredScope.empty()) {
        report.conclusion =
            "Every declared probe was rejected. That narrows the scope but does not establish it: the credential may hold abilities no "
            "probe here asks about. Declare only what the provider's own console confirms.";
    } else {
        report.conclusion =
            "Measured. Declare declaredScope in Resources/credential-risk.json from the measuredScope tokens, and remember these probes "
            "are a lower bound \u2014 a credential may hold abilities no declared probe asks about.";
    }
    // Moved last, because the loop and the checks above still read the list.
    report.probes = std::move(probes);
    return report;
}

OperatorScopeReport OperatorScopeReport::decode(const nlohmann::json& json) {
    OperatorScopeReport report;
    report.status = BridgeJSON::requiredString(json, "status");
    report.coordinate = BridgeJSON::requiredString(json, "coordinate");
    for (const auto& element : BridgeJSON::requiredArray(json, "probes"))
        report.probes.push_back(OperatorScopeProbeResult::decode(element));
    // Read from the document, not rebuilt from the probes, so the two lists are not compared here.
    for (const auto& element : BridgeJSON::requiredArray(json, "measuredScope"))
        report.measuredScope.push_back(BridgeJSON::stringValue(element));
    report.conclusion = BridgeJSON::requiredString(json, "conclusion");
    report.checkedAt = BridgeJSON::requiredDate(json, "checkedAt");
    return report;
}

}  // namespace vantle
