#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <utility>

namespace vantle {

enum class AgentBridgeErrorCase { invalid, io };

// The shared error of the agent bridge's documents, stores and lanes. `invalid`: input that
// breaks a rule. `io`: a failure of the file system or of another program. The message is one
// complete English sentence that agents and people read as it stands; what() is exactly the
// message, with nothing added, for both cases.
class AgentBridgeError : public CaseDetailError<AgentBridgeErrorCase, std::string> {
public:
    AgentBridgeError(Case c, std::string message);
    static AgentBridgeError invalid(std::string message);
    static AgentBridgeError io(std::string message);

    const std::string& message() const noexcept { return detail(); }
    // The user-facing description: the message, unchanged.
    const std::string& errorDescription() const noexcept { return detail(); }

    friend bool operator==(const AgentBridgeError& a, const AgentBridgeError& b) noexcept { return a.equals(b); }
};

// Throws AgentBridgeError::invalid(message): how the readers of agent and device documents refuse
// one.
[[noreturn]] inline void refuseAsInvalid(std::string message) { throw AgentBridgeError::invalid(std::move(message)); }

}  // namespace vantle
