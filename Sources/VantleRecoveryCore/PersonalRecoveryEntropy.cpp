/*
 * Supplies random secrets from SecureRandom, refusing a count of zero or above maximumCount with
 * invalidEntropy before drawing anything.
 */
#include "VantleRecoveryCore/PersonalRecoveryEntropy.h"

#include "VantlePlatform/Crypto/SecureRandom.h"
#include "VantleRecoveryCore/PersonalRecoveryError.h"

namespace vantle {

SecretBytes SystemPersonalRecoveryEntropy::bytes(std::size_t count) {
    if (count < 1 || count > maximumCount) throw PersonalRecoveryError(PersonalRecoveryError::Case::invalidEntropy);
    return SecureRandom::secretBytes(count);
}

}  // namespace vantle
