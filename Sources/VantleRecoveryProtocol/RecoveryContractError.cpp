/*
 * Builds the contract error by handing one message to the base class as both its detail and text.
 */
#include "VantleRecoveryProtocol/RecoveryContractError.h"

#include <utility>

namespace vantle {

RecoveryContractError::RecoveryContractError(Case c, std::string message) : CaseDetailError(c, message, message) {}

RecoveryContractError RecoveryContractError::invalid(std::string message) {
    return RecoveryContractError(Case::invalid, std::move(message));
}

}  // namespace vantle
