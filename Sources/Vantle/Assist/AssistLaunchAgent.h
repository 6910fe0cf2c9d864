#pragma once

// The assist tunnel daemon's service as the health report sees it: the systemd user unit that runs
// the app with --assist-tunnel-daemon. Installing, loading and removing it belong to the daemon's
// own code; this holds only where the unit file lies and whether the user's manager runs it.

#include <filesystem>
#include <string_view>

namespace vantle::AssistLaunchAgent {

inline constexpr std::string_view unitName = "brassfield.quillmark.assist-tunnel.service";

// ~/.config/systemd/user/brassfield.quillmark.assist-tunnel.service. Throws UserFoldersError
// without a home.
std::filesystem::path unitPath();

// Whether the user's manager reports the unit active; false where no user manager answers.
bool isLoaded() noexcept;

}  // namespace vantle::AssistLaunchAgent
