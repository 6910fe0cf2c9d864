#pragma once

// A fresh offline kit and the recovery code that alone opens it. The code is handed back once,
// here, and is never part of the kit; it stays in wiping storage (exposedText to show it).

#include "VantleDeviceProtocol/GroupCustodyOfflineKit.h"
#include "VantlePlatform/Crypto/SecretBytes.h"

namespace vantle {

struct GroupCustodyOfflineKitCreation {
    GroupCustodyOfflineKit kit;
    SecretBytes recoveryCode;  // "vt-recovery-v1_" + 43 characters of unpadded base64url
};

}  // namespace vantle
