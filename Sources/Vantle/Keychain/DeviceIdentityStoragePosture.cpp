#include "Vantle/Keychain/DeviceIdentityStoragePosture.h"

#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/CodeSigningPolicyDocument.h"
#include "VantlePlatform/ProcessIdentity.h"

#include <system_error>

namespace vantle::DeviceIdentityStorage {

DeviceIdentityStoragePosture current(const std::filesystem::path& bundleRoot) noexcept {
    try {
        std::error_code error;
        if (std::filesystem::exists(bundleRoot / "Contents" / "embedded.provisionprofile", error)) {
            return DeviceIdentityStoragePosture::provisioned;
        }
        const auto resources = bundleRoot / "Contents" / "Resources";
        CodeSigningTrust trust{CodeSigningPolicyDocument::load(resources), resources};
        CodeSignatureCheck::verifyRunningProcess(ProcessIdentity::currentProcess(), (bundleRoot / "Contents" / "MacOS" / "Vantle").string(), "main", trust,
                                                 CodeSigningClock::now());
        return DeviceIdentityStoragePosture::privatelySigned;
    } catch (...) {
        return DeviceIdentityStoragePosture::neither;
    }
}

}  // namespace vantle::DeviceIdentityStorage
