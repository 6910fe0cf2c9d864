#pragma once

// The words a person or an agent reads where macOS would name its own machine, its fingerprint
// check, its cloud, its settings app or its per-user services: each macOS word and the Linux form every text uses in its
// place. Texts take the Linux form from here (never the macOS word), so a sentence reads the same
// wherever it is built, and a test scans the sources for the macOS words. The code's own names
// (KeychainStore, the Vidaze folder of the assist stores) keep theirs: only what is read changes.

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
// The remote-help feature, where a macOS text gives it its product name.
inline constexpr std::string_view assist = "assist";
// The program that shows folders and files.
inline constexpr std::string_view fileManager = "file manager";
// A button or title that names the machine with a capital ("Connect This Computer").
inline constexpr std::string_view computerCapitalized = "Computer";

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
    {"Keychain", keyStore},
    {"Vidaze", assist},
    {"Finder", fileManager},
    {"Machine", computerCapitalized},
};

}  // namespace vantle::PlatformWords
