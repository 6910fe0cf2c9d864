#pragma once

#include "VantlePlatform/Net/SealedPipeEndpoint.h"

namespace vantle {

// One side's fresh handshake material: a P-256 key-agreement key and a 32-byte nonce, made anew
// for every transaction and used once, in the handshake. Never sent as such.
using CustodyProcessEndpoint = SealedPipeEndpoint;

}  // namespace vantle
