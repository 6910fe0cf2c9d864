#pragma once

// The app's navigation windows: the scene id that opens each one and the title it shows. The
// presenter finds an opened window again by its title, so each title here is exactly the title
// its window shows; the join-group window's title follows the process's language.

#include "Vantle/VaultModel/Lang.h"

#include <array>
#include <string_view>

namespace vantle {

struct NavigationWindow {
    std::string_view id;
    std::string_view title;

    static constexpr NavigationWindow access() noexcept { return {"access", "Access"}; }
    static constexpr NavigationWindow security() noexcept { return {"security", "Security"}; }
    static constexpr NavigationWindow users() noexcept { return {"users", "VT - Users"}; }
    static constexpr NavigationWindow recoveryCustody() noexcept { return {"recovery-custody", "Recovery"}; }
    static constexpr NavigationWindow organizationAdmin() noexcept { return {"organization-admin", "Organizations"}; }
    static constexpr NavigationWindow protectedFiles() noexcept { return {"protected-files", "Protected Files"}; }
    static constexpr NavigationWindow joinGroup(Lang lang) noexcept {
        return {"join-group", lang.text("Connect This Computer", "Conectar esta máquina")};
    }
    static NavigationWindow joinGroup() { return joinGroup(Lang::current()); }

    // Every window, in the order above.
    static constexpr std::array<NavigationWindow, 7> all(Lang lang) noexcept {
        return {access(), security(), users(), recoveryCustody(), organizationAdmin(), protectedFiles(), joinGroup(lang)};
    }

    friend constexpr bool operator==(const NavigationWindow&, const NavigationWindow&) = default;
};

}  // namespace vantle
