#pragma once

// The words of `vantle infrastructure-control …` and the one small environment with which the
// command-line tool starts the app's lanes. The grammar is narrow: `authorize` takes its request
// only on standard input, no command takes authorization bytes or signatures among its words, and
// there is no generic signing command.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct InfrastructureControlCommand {
    enum class Case { authorize, recoveryPlan, initializeIdentity, publicKey, proveIdentityNonExportable, status };
    Case kind = Case::status;
    bool includePublicKey = false;       // authorize
    std::string currentPinnedRootKeyId;  // recoveryPlan

    friend bool operator==(const InfrastructureControlCommand&, const InfrastructureControlCommand&) = default;
};

namespace InfrastructureControlCommandParser {

std::string_view usage();
// The words after `infrastructure-control`, compared exactly. Any deviation throws
// InfrastructureControlError::invalid whose message is the whole usage text.
InfrastructureControlCommand parse(const std::vector<std::string>& words);

}  // namespace InfrastructureControlCommandParser

namespace InfrastructureControlBridgeSecurity {

// Exactly HOME, USER, LOGNAME, PATH, LC_ALL and TMPDIR: nothing of the caller's environment.
std::map<std::string, std::string> sanitizedEnvironment(const std::string& home, const std::string& user);

}  // namespace InfrastructureControlBridgeSecurity

}  // namespace vantle
