/*
 * Settles the installation's role from an e-mail, the build's authority and a stored choice.
 * hasOperatorBuildAuthority works out the flag that resolve, storedValue and store take as a
 * parameter. Reading in resolve and writing through storedValue both rest on isEntitled, so one
 * test governs both directions.
 */
#include "VantleAgentProtocol/AppRolePolicy.h"

#include "VantlePlatform/Text/Unicode.h"
#include "VantlePlatform/Text/UnicodeProperties.h"
#include "VantlePlatform/Session/UserDefaults.h"

#ifndef VANTLE_ADMIN_EMAILS
#define VANTLE_ADMIN_EMAILS ""
#endif
#ifndef VANTLE_OPERATOR_DEVICE_KEY_IDS
#define VANTLE_OPERATOR_DEVICE_KEY_IDS ""
#endif

namespace vantle {

namespace {

// Text that is not valid UTF-8 becomes empty, which isEntitled refuses.
std::string normalizedEmail(std::string_view email) {
    if (!Unicode::isValidUTF8(email)) return {};
    return Unicode::lowercased(Unicode::trimmingWhitespaceAndNewlines(email));
}

bool isEntitled(std::string_view operatorEmail, bool authority, const AppRoleConfiguration& configuration) {
    const std::string email = normalizedEmail(operatorEmail);
    return authority && !email.empty() && configuration.adminEmails.count(email) != 0;
}

}  // namespace

// With lowerCase set, "a, B,,a" gives {a, b}: blank items are dropped and duplicates merge in the
// set.
std::set<std::string> AppRoleConfiguration::parseList(std::string_view list, bool lowerCase) {
    std::set<std::string> items;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        std::string text = Unicode::isValidUTF8(item) ? Unicode::trimmingWhitespaceAndNewlines(item) : std::string();
        if (lowerCase) text = Unicode::lowercased(text);
        if (!text.empty()) items.insert(text);
        // Must stop after the last item: npos + 1 wraps to 0, so remove_prefix would drop nothing
        // and the loop would never end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

const AppRoleConfiguration& AppRoleConfiguration::deployment() {
    // E-mails are lower-cased to match normalizedEmail; key ids keep their case because they are
    // compared exactly.
    static const AppRoleConfiguration configuration{parseList(VANTLE_ADMIN_EMAILS, true), parseList(VANTLE_OPERATOR_DEVICE_KEY_IDS, false)};
    return configuration;
}

namespace AppRolePolicy {

bool hasOperatorBuildAuthority(bool hasLegacyProvisioningProfile, bool satisfiesPrivateMainRequirement,
                               const std::optional<std::string>& localDeviceKeyID, const AppRoleConfiguration& configuration) {
    // A legacy profile is enough by itself; without one, both the requirement and a listed device
    // key are needed, and a missing key id refuses.
    if (hasLegacyProvisioningProfile) return true;
    if (!satisfiesPrivateMainRequirement) return false;
    return localDeviceKeyID && configuration.privateOperatorDeviceKeyIDs.count(*localDeviceKeyID) != 0;
}

AppRole resolve(std::string_view operatorEmail, bool hasOperatorBuildAuthority, const std::optional<std::string>& storedRaw,
                const AppRoleConfiguration& configuration) {
    const bool entitled = isEntitled(operatorEmail, hasOperatorBuildAuthority, configuration);
    // Only a stored "member" counts here. A stored "admin" falls through to entitlement, so
    // editing the stored value cannot raise the role.
    if (storedRaw && fromRawValue<AppRole>(*storedRaw) == AppRole::member) return AppRole::member;
    return entitled ? AppRole::admin : AppRole::member;
}

// Returns views of string literals, which stay valid after the call.
std::string_view storedValue(AppRole role, std::string_view operatorEmail, bool hasOperatorBuildAuthority,
                             const AppRoleConfiguration& configuration) {
    if (role == AppRole::admin && isEntitled(operatorEmail, hasOperatorBuildAuthority, configuration)) return "admin";
    return "member";
}

void store(AppRole role, std::string_view operatorEmail, bool hasOperatorBuildAuthority, const AppRoleConfiguration& configuration) {
    UserDefaults::standard().setString(userDefaultsKey, storedValue(role, operatorEmail, hasOperatorBuildAuthority, configuration));
}

}  // namespace AppRolePolicy

}  // namespace vantle
