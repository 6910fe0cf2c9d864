/*
 * Classifies a bundle by how it may keep secrets and remembers the answer for the life of the
 * process. A lookup in a static map comes first; on a miss, the profile test runs before the
 * costlier code-signature check, and the outcome is stored under the bundle's path. Failures of
 * the check are stored as well, so they are not retried.
 */
#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <map>
#include <mutex>
#include <system_error>

namespace vantle::DeviceIdentityStorage {

namespace {

DeviceIdentityStoragePosture decide(const std::filesystem::path& bundleRoot) noexcept {
    try {
        if (isProvisioned(bundleRoot)) return DeviceIdentityStoragePosture::provisioned;
        const CodeSigningTrust trust = CodeSigningTrust::ofBundle(bundleRoot);
        CodeSignatureCheck::verifyRunningProcess(ProcessIdentity::currentProcess(), (bundleRoot / BundleLayout::appExecutable).string(),
                                                 "main", trust, CodeSigningClock::now());
        return DeviceIdentityStoragePosture::privatelySigned;
    } catch (...) {
        return DeviceIdentityStoragePosture::neither;
    }
}

}  // namespace

bool isProvisioned(const std::filesystem::path& bundleRoot) noexcept {
    std::error_code error;
    // With an error code passed, a path that cannot be examined gives false instead of throwing,
    // and decide goes on to the signature check.
    return std::filesystem::exists(bundleRoot / BundleLayout::provisioningProfile, error);
}

DeviceIdentityStoragePosture current(const std::filesystem::path& bundleRoot) noexcept {
    static std::mutex lock;
    static std::map<std::filesystem::path, DeviceIdentityStoragePosture> decided;
    try {
        // Held across the check, so that threads asking at once hash the executable once.
        std::lock_guard hold(lock);
        // Paths compare as written: "/A/X.app" and "/A/./X.app" are two keys, each decided once.
        if (auto found = decided.find(bundleRoot); found != decided.end()) return found->second;
        const DeviceIdentityStoragePosture posture = decide(bundleRoot);
        decided.emplace(bundleRoot, posture);
        return posture;
    } catch (...) {
        return DeviceIdentityStoragePosture::neither;
    }
}

}  // namespace vantle::DeviceIdentityStorage
