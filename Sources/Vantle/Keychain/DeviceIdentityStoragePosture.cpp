#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"

#include "VantlePlatform/BundleLayout.h"
#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/CodeSigningPolicyDocument.h"
#include "VantlePlatform/ProcessIdentity.h"

#include <system_error>

namespace vantle::DeviceIdentityStorage {

DeviceIdentityStoragePosture current(const std::filesystem::path& bundleRoot) noexcept {
    try {
        std::error_code error;
        if (std::filesystem::exists(bundleRoot / BundleLayout::provisioningProfile, error)) {
            return DeviceIdentityStoragePosture::provisioned;
        }
        const auto resources = bundleRoot / BundleLayout::resources;
        CodeSigningTrust trust{CodeSigningPolicyDocument::load(resources), resources};
        CodeSignatureCheck::verifyRunningProcess(ProcessIdentity::currentProcess(), (bundleRoot / BundleLayout::appExecutable).string(), "main", trust,
                                                 CodeSigningClock::now());
        return DeviceIdentityStoragePosture::privatelySigned;
    } catch (...) {
        return DeviceIdentityStoragePosture::neither;
    }
}

}  // namespace vantle::DeviceIdentityStorage
