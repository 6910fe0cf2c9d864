#pragma once

// The ceremony model as the app and the group pair lane make it: the group registry, the pairing
// records and this device's identity store at their default places, the relay of the build's
// setting, a detached thread per background job and the process's main executor.

#include "Vantle/Groups/CustodyPairingCeremonyModel.h"
#include "VantlePlatform/Process/MainExecutor.h"

#include <memory>
#include <string>

namespace vantle {

std::shared_ptr<CustodyPairingCeremonyModel> makeAppCustodyPairingCeremony(const std::string& project,
                                                                           std::shared_ptr<DeviceAuthenticationEvaluating> authenticator,
                                                                           std::shared_ptr<MainExecutor> executor);

}  // namespace vantle
