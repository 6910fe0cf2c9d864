/*
 * Resolves the app role by handing the operator email, the build kind and the user's stored choice
 * to AppRolePolicy, which decides.
 */
#include "Vantle/Entry/LocalAppRole.h"

#include "Vantle/Presence/PeerHealthCollector.h"
#include "VantlePlatform/Session/UserDefaults.h"

#include <exception>

namespace vantle::LocalAppRole {

std::optional<std::string> storedChoice() {
    try {
        return UserDefaults::standard().string(AppRolePolicy::userDefaultsKey);
    } catch (const std::exception&) {
        // A setting that cannot be read counts as no choice, so a failed read does not stop the
        // role from being resolved.
        return std::nullopt;
    }
}

AppRole resolve(std::string_view operatorEmail, bool isOperatorBuild, const AppRoleConfiguration& configuration) {
    return AppRolePolicy::resolve(operatorEmail, isOperatorBuild, storedChoice(), configuration);
}

AppRole resolve(std::string_view operatorEmail, std::optional<PeerHealth::BuildKind> buildKind) {
    // Detection runs only when the caller gives no kind.
    const PeerHealth::BuildKind kind = buildKind ? *buildKind : PeerHealthCollector::detectedBuildKind();
    return resolve(operatorEmail, kind == PeerHealth::BuildKind::operatorBuild);
}

}  // namespace vantle::LocalAppRole
