#pragma once

#include <filesystem>

namespace vantle {

// How the running build may keep device-bound secrets: a provisioned build, a privately signed
// build (its code passes the bundle's own code identity check as the "main" component), or
// neither. The privately signed posture keeps Keychain stores in custody, behind the broker.
enum class DeviceIdentityStoragePosture { provisioned, privatelySigned, neither };

namespace DeviceIdentityStorage {

// Whether the bundle holds "Contents/embedded.provisionprofile". Reads no executable: callers
// whose answer only tells a provisioned build from every other ask this, not current().
bool isProvisioned(const std::filesystem::path& bundleRoot) noexcept;

// Decided in this order: provisioned when isProvisioned(bundleRoot); privately signed when the
// bundle's code-signing policy resource decodes and this process passes the running-code check of
// the "main" component against it; otherwise neither. Never throws: every failure counts as
// neither. The running code of a process does not change while it runs, so the check runs at
// most once per process and bundle; later calls get its answer.
DeviceIdentityStoragePosture current(const std::filesystem::path& bundleRoot) noexcept;

}  // namespace DeviceIdentityStorage

}  // namespace vantle
