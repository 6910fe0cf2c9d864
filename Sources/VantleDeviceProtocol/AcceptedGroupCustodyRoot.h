#pragma once

// A root accepted from another device of the group, with the capsule this device sealed it into
// at once; the caller stores the capsule.

#include "VantleDeviceProtocol/DeviceCustodyCapsule.h"
#include "VantleDeviceProtocol/GroupCustodyRootMaterial.h"

namespace vantle {

struct AcceptedGroupCustodyRoot {
    GroupCustodyRootMaterial material;
    DeviceCustodyCapsule localCapsule;
};

}  // namespace vantle
