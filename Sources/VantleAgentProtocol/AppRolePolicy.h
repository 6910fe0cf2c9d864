#pragma once

// Decides the installation's role. A stored choice can lower it to member but never raise it:
// admin comes only from entitlement (an administrator e-mail on a build with operator
// authority).
//
// The administrator e-mails and the operator device key ids are settings of the deployment,
// fixed at build time (compile definitions VANTLE_ADMIN_EMAILS and
// VANTLE_OPERATOR_DEVICE_KEY_IDS, comma-separated; both empty by default). They are not read
// from any file the user's processes can write, since an agent runs as that user.

#include "VantleAgentProtocol/AppRole.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vantle {

struct AppRoleConfiguration {
    std::set<std::string> adminEmails;                  // lower case
    std::set<std::string> privateOperatorDeviceKeyIDs;  // compared exactly

    // The build's deployment settings, read once per process.
    static const AppRoleConfiguration& deployment();
    // Parses a comma-separated list; e-mails are trimmed and lower-cased when `lowerCase`.
    static std::set<std::string> parseList(std::string_view list, bool lowerCase);
};

namespace AppRolePolicy {

inline constexpr std::string_view userDefaultsKey = "vt.appRole";

bool hasOperatorBuildAuthority(bool hasLegacyProvisioningProfile, bool satisfiesPrivateMainRequirement,
                               const std::optional<std::string>& localDeviceKeyID,
                               const AppRoleConfiguration& configuration = AppRoleConfiguration::deployment());

AppRole resolve(std::string_view operatorEmail, bool hasOperatorBuildAuthority, const std::optional<std::string>& storedRaw,
                const AppRoleConfiguration& configuration = AppRoleConfiguration::deployment());

// The raw value that storing this choice writes: "admin" only when entitled, else "member".
std::string_view storedValue(AppRole role, std::string_view operatorEmail, bool hasOperatorBuildAuthority,
                             const AppRoleConfiguration& configuration = AppRoleConfiguration::deployment());

// Writes storedValue(...) under "vt.appRole" to the standard user defaults. Throws what
// UserDefaults throws.
void store(AppRole role, std::string_view operatorEmail, bool hasOperatorBuildAuthority,
           const AppRoleConfiguration& configuration = AppRoleConfiguration::deployment());

}  // namespace AppRolePolicy

}  // namespace vantle
