#include "Vantle/Assist/AssistKeyLane.h"

#include "Vantle/Assist/AssistKeychain.h"
#include "Vantle/Assist/AssistProvisioner.h"
#include "Vantle/Assist/AssistRendezvousHost.h"
#include "Vantle/Assist/AssistTunnel.h"
#include "Vantle/Lanes/OperatorLaneOutput.h"
#include "VantlePlatform/Base/Clock.h"
#include "VantlePlatform/Base/Error.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace vantle::AssistKeyLane {

std::string shellWord(std::string_view grantId) {
    if (isValidGrantIdentifier(grantId)) return std::string(grantId);
    std::string quoted = "'";
    for (char c : grantId) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string installCommand(std::string_view grantId, std::string_view publicKey) {
    return "tollhouse host-ssh assist-key-add --grant " + shellWord(grantId) + " --key '" + std::string(publicKey) + "' --confirm";
}

std::string authorizedKeysLine(std::string_view publicKey, const std::vector<std::int64_t>& ports) {
    std::string line = "restrict,port-forwarding,";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) line += ',';
        line += "permitlisten=\"127.0.0.1:" + std::to_string(ports[i]) + "\"";
    }
    return line + " " + std::string(publicKey);
}

Receipt receipt(const std::string& publicKey, const std::vector<StoredAssistGrant>& grants, const std::string& rendezvousHost,
                BridgeDate now) {
    Receipt result;
    result.generatedAt = now;
    result.tunnelPublicKey = publicKey;
    result.rendezvousHost = rendezvousHost;
    result.rendezvousUser = std::string(AssistRendezvousHost::connectorUser);
    std::set<std::int64_t> ports;
    for (const StoredAssistGrant& grant : grants) {
        if (grant.expiresAt <= now) continue;
        ports.insert(grant.port);
        result.activeGrantIds.push_back(grant.requestId);
    }
    std::sort(result.activeGrantIds.begin(), result.activeGrantIds.end());
    for (const std::string& id : result.activeGrantIds) result.installCommands.push_back(installCommand(id, publicKey));
    result.rendezvousPorts.assign(ports.begin(), ports.end());
    if (!result.rendezvousPorts.empty()) result.authorizedKeysLine = authorizedKeysLine(publicKey, result.rendezvousPorts);
    result.note = std::string(result.rendezvousPorts.empty() ? idleNote : activeNote);
    return result;
}

std::string humanReport(const Receipt& receipt) {
    std::string text =
        "This computer's tunnel public key (safe to share — it is the public half):\n\n  " + receipt.tunnelPublicKey + "\n\n";
    if (!receipt.installCommands.empty()) {
        text += "Operator: install it against the live grant with\n\n";
        for (const std::string& command : receipt.installCommands) text += "  " + command + "\n";
        text += "\n";
        if (receipt.authorizedKeysLine) {
            text += "Or, by hand on " + receipt.rendezvousUser + "@" + receipt.rendezvousHost +
                    ", append to ~/.ssh/authorized_keys:\n\n  " + *receipt.authorizedKeysLine + "\n\n";
        }
    }
    return text + receipt.note;
}

int run(const std::vector<std::string>& arguments) {
    const BridgeDate now = Clock::system().now();
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    std::string publicKey;
    try {
        publicKey = AssistTunnel::ensureTunnelKeypair(*AssistKeychain::defaultStore());
    } catch (...) {
        return OperatorLaneOutput::fail(describe(std::current_exception()), 1);
    }
    std::vector<StoredAssistGrant> grants;
    try {
        grants = AssistGrantStore().load();
    } catch (...) {
        // An unreadable store is no failure here: it counts as no active grant.
    }
    const Receipt result = receipt(publicKey, grants, AssistRendezvousHost::configured().value_or(""), now);
    try {
        (void)OperatorLaneOutput::emitLine(json ? BridgeJSON::encodeString(result.toJSON()) : humanReport(result));
    } catch (...) {
        return OperatorLaneOutput::fail("Could not encode command result", 1);
    }
    return 0;
}

}  // namespace vantle::AssistKeyLane
