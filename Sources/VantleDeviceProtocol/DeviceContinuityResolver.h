#pragma once

// Fills in the device continuity receipt for one project from what this machine knows locally:
// the groups of its registry, its own device key id and how that key is kept, the running app's
// facts, and any ids the caller expects. A pure function: it reads no file, clock or network and
// keeps no state, so it may run on any thread, beside itself.

#include "VantleDocuments/BridgeJSON.h"
#include "VantleDeviceProtocol/DeviceContinuityAppFacts.h"
#include "VantleDeviceProtocol/DeviceContinuityProtection.h"
#include "VantleDeviceProtocol/DeviceContinuityReceipt.h"
#include "VantleDeviceProtocol/SecretGroup.h"

#include <optional>
#include <string>
#include <vector>

namespace vantle::DeviceContinuityResolver {

inline constexpr std::string_view invalidRequestMessage = "The device continuity request is invalid";

// In order, the first failure ending the call and nothing built:
// 1. the request checks (project, expected ids, local key id, instance count, version, bundle
//    identifier, and what a canonical instance must have) — DeviceProtocolError::invalid with
//    invalidRequestMessage, which never says which input failed;
// 2. every group validated in list order, the project's or not — its own error, unchanged, so one
//    malformed group in the registry fails every continuity request.
// Texts compare whole and case-sensitively, canonically equivalent forms counting as equal.
DeviceContinuityReceipt resolve(const std::string& project, const std::optional<std::string>& expectedGroupId,
                                const std::optional<std::string>& expectedDeviceKeyId, const std::vector<SecretGroup>& groups,
                                const std::optional<std::string>& localDeviceKeyId,
                                const std::optional<DeviceContinuityProtection>& localDeviceProtection, const DeviceContinuityAppFacts& app,
                                BridgeDate generatedAt);

}  // namespace vantle::DeviceContinuityResolver
