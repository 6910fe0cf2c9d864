#pragma once

#include "VantlePlatform/Base/Error.h"

#include <string>
#include <utility>

namespace vantle {

// The shared error of the agent bridge's documents, stores and lanes. `invalid`: input that
// breaks a rule. `io`: a failure of the file system or of another program. The message is one
// complete English sentence that agents and people read as it stands; what() is exactly the
// message, with nothing added, for both cases.
class AgentBridgeError : public Error {
public:
    enum class Case { invalid, io };

    AgentBridgeError(Case c, std::string message);
    static AgentBridgeError invalid(std::string message);
    static AgentBridgeError io(std::string message);

    Case kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // The user-facing description: the message, unchanged.
    const std::string& errorDescription() const noexcept { return message_; }

    friend bool operator==(const AgentBridgeError& a, const AgentBridgeError& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    Case kind_;
    std::string message_;
};

// Throws AgentBridgeError::invalid(message): how the readers of agent and device documents refuse
// one.
[[noreturn]] inline void refuseAsInvalid(std::string message) { throw AgentBridgeError::invalid(std::move(message)); }

}  // namespace vantle
