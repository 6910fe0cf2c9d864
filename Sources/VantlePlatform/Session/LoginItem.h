#pragma once

// The app's launch-at-login item on a Linux desktop: an XDG autostart entry,
// <home>/.config/autostart/vantle.desktop, that starts the installed app. The entry is ours only
// when it names the installed app; anything else at that place counts as not registered and is
// replaced when the item is registered.

#include "VantlePlatform/Base/Error.h"

#include <filesystem>
#include <string>

namespace vantle {

enum class LoginItemErrorCase { couldNotWrite, couldNotRemove };

class LoginItemError : public CaseError<LoginItemErrorCase> {
public:
    // what(): "The login item could not be written" / "The login item could not be removed",
    // followed by ": " and the system's reason.
    LoginItemError(Case c, const std::string& reason);
};

namespace LoginItem {

// <home>/.config/autostart/vantle.desktop (home from the user database).
std::filesystem::path entryPath(const std::filesystem::path& home);
// The entry's text for the app executable at `executable`.
std::string entryText(const std::string& executable);

// Whether the entry at `entry` starts exactly `executable`.
bool isRegistered(const std::filesystem::path& entry, const std::string& executable);
// Writes the entry atomically (0644; missing folders 0700). Throws LoginItemError.
void registerItem(const std::filesystem::path& entry, const std::string& executable);
// Removes the entry when it is there. Throws LoginItemError.
void unregisterItem(const std::filesystem::path& entry);

}  // namespace LoginItem

}  // namespace vantle
