#pragma once

namespace vantle {

// Where a pinned legacy release kept the Keychain items that must move to the private build:
// "operator-data-protection" or "tenant-device-file".
enum class PrivateKeychainMigrationSource { operatorDataProtection, tenantDeviceFile };

}  // namespace vantle
