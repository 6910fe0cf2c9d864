#pragma once

// The app's credential lanes, which answer questions about a credential value without printing
// or sending it: the salted fingerprint of a stored credential or of a value on stdin, the
// compare of a candidate with what this computer holds or an incident recorded as exposed, the
// identify sweep over every value this computer can read, and the same for up to 25 candidates
// of a probe plan. A candidate arrives on stdin only and stays in wiping memory; outputs carry
// fingerprints, coordinates and counts. Each lane writes one document and a line feed on stdout
// and gives its status: 0 done, 1 failed (its error document, the sentence cut to 500
// characters), 65 a probe plan refused whole. Beside them: the lanes that trust and revoke probe
// recipes, and the scope measure of an operator credential.

#include <string>
#include <string_view>
#include <vector>

namespace vantle::CredentialRegisterLane {

inline constexpr std::string_view fingerprintFlag = "--credential-fingerprint";
inline constexpr std::string_view compareFlag = "--credential-compare";
inline constexpr std::string_view identifyFlag = "--credential-identify";
inline constexpr std::string_view identifyPlanFlag = "--credential-identify-plan";
inline constexpr std::string_view probesTrustFlag = "--credential-probes-trust";
inline constexpr std::string_view probesRevokeFlag = "--credential-probes-revoke";
inline constexpr std::string_view probeScopeFlag = "--credential-probe-scope";

inline constexpr std::string_view fingerprintUsage =
    "Usage: Vantle --credential-fingerprint <vt:name | custody:<project>:<FIELD>> | --stdin";
inline constexpr std::string_view compareUsage = "Usage: Vantle --credential-compare <coordinate | custody:<project>:<FIELD>>";
inline constexpr std::string_view identifyUsage = "Usage: Vantle --credential-identify [--provider <name>] (candidate on stdin)";
inline constexpr std::string_view probesTrustUsage = "probes trust requires --file and --digest";
inline constexpr std::string_view probesRevokeUsage = "Usage: Vantle --credential-probes-revoke <provider>";
inline constexpr std::string_view probeScopeUsage = "Usage: Vantle --credential-probe-scope <vt:name>";

// Each takes the lane arguments, the flag first.
int fingerprint(const std::vector<std::string>& arguments);
int compare(const std::vector<std::string>& arguments);
int identify(const std::vector<std::string>& arguments);
int identifyPlan(const std::vector<std::string>& arguments);

// The recipes the person trusts here. Each change asks the device owner first, since a trusted
// recipe lets agents send a credential to its host without a prompt. Trust takes `--file` and
// `--digest` (the digest the caller previewed: a file changed since is refused before anyone is
// asked) and gives 0 or 1; revoke takes the provider and gives 0 revoked, 2 nothing was trusted,
// 1 failed.
int probesTrust(const std::vector<std::string>& arguments);
int probesRevoke(const std::vector<std::string>& arguments);

// The scope report of one `vt:` credential: every scope probe its catalog row declares, one at a
// time, with the value read once. 0 whenever a report is printed, whatever it concludes.
int probeScope(const std::vector<std::string>& arguments);

}  // namespace vantle::CredentialRegisterLane
