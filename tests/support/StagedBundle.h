#pragma once

// The bundle the build stages beside the tests, its executables, and what the tests that run its
// lanes share: a lane's outcome and the error document a lane prints.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle::testing::staged {

inline const std::filesystem::path stagedBundle = VANTLE_BUNDLE_DIR;
inline const std::filesystem::path app = stagedBundle / "Contents/MacOS/Vantle";
inline const std::filesystem::path tool = stagedBundle / "Contents/MacOS/vantle";
inline const std::filesystem::path serverProgram = stagedBundle / "Contents/MacOS/vt-assistd";
// Stands in for systemd-run where the tool starts the app as a service of the user manager.
inline const std::filesystem::path standInServiceStarter = std::filesystem::path(VANTLE_SOURCE_DIR) / "tests/standins/systemd-run";

// A lane run to its end: its exit status (128 + the signal that ended it) and its standard output.
struct LaneRun {
    int status = -1;
    std::string out;
};

inline std::string errorDocument(std::string_view message) {
    return nlohmann::json{{"message", message}, {"status", "error"}}.dump() + "\n";
}

}  // namespace vantle::testing::staged
