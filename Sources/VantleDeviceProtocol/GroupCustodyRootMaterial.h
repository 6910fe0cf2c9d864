#pragma once

// A group custody root in memory: its descriptor and the 32 secret bytes. It has no stored form;
// the root leaves memory only sealed (a capsule, a relayed root, an offline kit). It moves; a
// copy is made only by clone(), so that each copy of the root can be found.

#include "VantleDeviceProtocol/GroupCustodyRootDescriptor.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

struct GroupCustodyRootMaterial {
    GroupCustodyRootDescriptor descriptor;
    SecretBytes root;

    GroupCustodyRootMaterial clone() const { return {descriptor, root.clone()}; }
};

}  // namespace vantle
