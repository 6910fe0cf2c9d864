/*
 * Builds the bridge's errors, both factories going through one constructor.
 */
#include "VantleAgentProtocol/AgentBridgeError.h"

namespace vantle {

// Passed twice, as detail and as what() text, so neither use may move from it.
AgentBridgeError::AgentBridgeError(Case c, std::string message) : CaseDetailError(c, message, message) {}

AgentBridgeError AgentBridgeError::invalid(std::string message) { return AgentBridgeError(Case::invalid, std::move(message)); }

AgentBridgeError AgentBridgeError::io(std::string message) { return AgentBridgeError(Case::io, std::move(message)); }

}  // namespace vantle
