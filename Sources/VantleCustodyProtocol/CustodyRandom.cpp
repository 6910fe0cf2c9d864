/*
 * Forwards the byte count to SecureRandom and returns its result.
 */
#include "VantleCustodyProtocol/CustodyRandom.h"

#include "VantlePlatform/Crypto/SecureRandom.h"

namespace vantle::CustodyRandom {

Bytes bytes(std::size_t count) { return SecureRandom::bytes(count); }

}  // namespace vantle::CustodyRandom
