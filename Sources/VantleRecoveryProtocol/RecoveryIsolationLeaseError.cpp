/*
 * Gives every case the same text, so only kind_ distinguishes them.
 */
#include "VantleRecoveryProtocol/RecoveryIsolationLeaseError.h"

namespace vantle {

RecoveryIsolationLeaseError::RecoveryIsolationLeaseError(Case c) : Error("A recovery isolation lease is already active"), kind_(c) {}

}  // namespace vantle
