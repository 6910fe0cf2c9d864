#pragma once

// `Vantle --peer-continuity --project <p> [--expected-group-id <id>] [--expected-device-key-id
// <id>]`: is this machine still the device that the project's group knows? The lane gathers the
// group registry, this machine's existing device identity (looked up only: it never creates or
// moves a key) and the running app's facts, and prints the device continuity receipt that
// DeviceContinuityResolver fills in. Every error, the usage error included, prints the lane error
// document (its text cut to 500 characters) and exits 1.

#include "VantleDeviceProtocol/DeviceContinuityAppFacts.h"
#include "VantleDeviceProtocol/DeviceContinuityInstallation.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::DeviceContinuityLane {

inline constexpr std::string_view flag = "--peer-continuity";
inline constexpr std::string_view usageMessage =
    "Usage: Vantle --peer-continuity --project <project> [--expected-group-id <id>] [--expected-device-key-id <id>]";
inline constexpr std::string_view encodingFailureMessage = "The device continuity receipt could not be encoded";

// The lane, given its arguments (the flag first): writes the receipt or the error document and
// gives the exit status, 0 or 1.
int run(const std::vector<std::string>& arguments);

// Where the bundle is installed: systemApplications at Locations::installedApp(),
// userApplications at Locations::userApp(home), other anywhere else. The paths are compared as
// standardized texts ("." and ".." taken out, no trailing slash); links are not resolved.
DeviceContinuityInstallation installation(const std::filesystem::path& bundle, const std::filesystem::path& home);

// The running app's facts: version (CFBundleShortVersionString) and bundle identifier
// (CFBundleIdentifier) from the bundle's Contents/Info.plist, its installation, the instance
// count (the given one, else RunningAppInstances::count()) and whether it is the
// canonical instance: bundle identifier "brassfield.quillmark", a version that is not empty, an
// installation other than `other` and exactly one instance.
DeviceContinuityAppFacts appFacts(const std::filesystem::path& bundle, std::optional<std::int64_t> runningInstanceCount,
                                  const std::filesystem::path& home);

}  // namespace vantle::DeviceContinuityLane
