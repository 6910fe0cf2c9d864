#include "Vantle/Entry/LocalAppRole.h"

#include "VantlePlatform/UserDefaults.h"

#include <exception>

namespace vantle::LocalAppRole {

std::optional<std::string> storedChoice() {
    try {
        return UserDefaults::standard().string(AppRolePolicy::userDefaultsKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AppRole resolve(std::string_view operatorEmail, bool isOperatorBuild, const AppRoleConfiguration& configuration) {
    return AppRolePolicy::resolve(operatorEmail, isOperatorBuild, storedChoice(), configuration);
}

}  // namespace vantle::LocalAppRole
