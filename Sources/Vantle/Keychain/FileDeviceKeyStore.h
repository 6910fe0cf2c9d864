#pragma once

// The device key as the file "device.key" (its 32 raw bytes, 0600) in the folder "Device/v1"
// (0700) of the user's protected state folder, reached by descriptor (ProtectedFolder). The
// file is as well protected as an item of the store: the item store's own key file lies in the
// same folder. Nothing of the identity ever lies in the home.

#include "Vantle/Keychain/DeviceKeyStoring.h"

#include <filesystem>
#include <string_view>

namespace vantle {

class FileDeviceKeyStore : public DeviceKeyStoring {
public:
    static constexpr std::string_view folder = "Device/v1";
    static constexpr std::string_view fileName = "device.key";

    // <state root>/<uid>/Device/v1/device.key: for reports and tests; never opened by this path.
    static std::filesystem::path deviceKeyPath();

    // Nothing when there is no file; otherwise its whole contents (a file of more than 1 KiB, a
    // link, or one not private to this user is an error). The folder's and the file's errors are
    // thrown.
    std::optional<SecretBytes> loadRawKey() override;
    // Written atomically (0600, fsync, rename) in the folder, made 0700 when missing.
    void saveRawKey(const SecretBytes& rawKey) override;
    // Removes the file when there is one.
    void deleteRawKey() override;
};

}  // namespace vantle
