#include "VantleCustodyProtocol/CustodyRandom.h"

#include "VantlePlatform/SecureRandom.h"

namespace vantle::CustodyRandom {

Bytes bytes(std::size_t count) { return SecureRandom::bytes(count); }

}  // namespace vantle::CustodyRandom
