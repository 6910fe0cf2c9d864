#pragma once

// The words a person or an agent reads where macOS would name its own machine, its fingerprint
// check, its cloud, its settings app or its per-user services: each macOS word and the Linux form every text uses in its
// place. Texts take the Linux form from here (never the macOS word), so a sentence reads the same
// wherever it is built, and a test scans the sources for the macOS words. "Keychain" is not among
// them (the code's names and older sentences keep it for Vantle's own store); a sentence that names
// the store to the device owner says `keyStore`.

#include <string_view>

namespace vantle::PlatformWords {

// The machine the app runs on.
inline constexpr std::string_view thisComputer = "this computer";
inline constexpr std::string_view thisComputerCapitalized = "This computer";
inline constexpr std::string_view thisComputers = "this computer's";
inline constexpr std::string_view yourComputer = "your computer";
// The device owner's check: the account password, asked by the app's own prompt through PAM.
inline constexpr std::string_view yourPassword = "your password";
// Where a synced copy would go: no particular service on a Linux desktop.
inline constexpr std::string_view cloudStorage = "cloud storage";
// Where the person changes system-wide permissions.
inline constexpr std::string_view desktopSettings = "your desktop's settings";
// A program the person's own session keeps running: a service of the systemd user manager.
inline constexpr std::string_view userUnit = "systemd user unit";
// Vantle's own item store, where a macOS text names the Keychain: "the operator key store" for
// "the operator Keychain" in what the device owner's password dialog says.
inline constexpr std::string_view keyStore = "key store";

struct Word {
    std::string_view macWord;
    std::string_view linuxWord;
};

// Every macOS word with its Linux form, longest first where one contains another.
inline constexpr Word table[] = {
    {"this Mac's", thisComputers},
    {"this Mac", thisComputer},
    {"This Mac", thisComputerCapitalized},
    {"your Mac", yourComputer},
    {"Touch ID", yourPassword},
    {"iCloud", cloudStorage},
    {"System Settings", desktopSettings},
    {"System Preferences", desktopSettings},
    {"LaunchAgent", userUnit},
};

}  // namespace vantle::PlatformWords
