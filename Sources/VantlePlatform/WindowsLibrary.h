#pragma once

// The app's windows live in a library of the bundle's own (BundleLayout::windowsLibrary) that
// the app loads only for a run that shows one: the menu-bar app and a lane's password dialog. A
// lane that shows nothing starts without the toolkit and the few dozen libraries it maps.
//
// The library becomes part of a process that may hold the protected group, so it is loaded only
// from the running app's own bundle, found from the kernel's record of the running executable
// (/proc/self/exe), never from the environment, an argument or a file of the user's; and only
// once it has passed the checks the running-code checks trust (CodeSignatureCheck::
// openSignedLibrary): a protected install, a signed manifest, and the digest that manifest
// records for it. What is loaded is the very file that was checked, through its descriptor.
//
// The library's symbols stay its own (RTLD_LOCAL); its references into the app's core resolve to
// the executable's one copy of the core, which the executable exports for it.

#include <optional>

namespace vantle::WindowsLibrary {

// The library's entries, by their C names.
inline constexpr const char* guiMainSymbol = "vantle_windows_main";
inline constexpr const char* lanePromptSymbol = "vantle_windows_install_lane_prompt";

struct Entries {
    // The menu-bar app's event loop, given the process's arguments; returns its exit status.
    int (*guiMain)(int argc, char** argv) = nullptr;
    // Hands the lanes' password dialog to the core (LaneDeviceOwner::installPromptMaker).
    void (*installLanePrompt)() = nullptr;
};

// The entries of the checked and loaded library; loads it on the first call. Nothing when this
// process is not the bundle's app, or the library is missing, fails a check or does not load:
// then nothing of it ran, and every later call gives nothing too.
std::optional<Entries> load();

}  // namespace vantle::WindowsLibrary
