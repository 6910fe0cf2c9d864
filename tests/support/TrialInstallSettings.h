#pragma once

// A trial install root for the installed copy's own settings (TestHooks::installRootOverride):
// <root>/etc/vantle/<name>, made the way install-bundle makes them (folders 0755, each setting one
// line in a root:root 0644 file). Settings must belong to root, so the tests that write them run
// as root; whyNotHere() says so otherwise. The root itself is 0755, so that the throw-away users
// of the integration tests can pass through it.

#include "VantlePlatform/Files/InstallSettings.h"
#include "support/TemporaryFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vantle::testing {

// Writes one setting below `root` as install-bundle does (folders 0755, the file root's 0644 with one
// line); returns its file.
inline std::filesystem::path writeInstallSetting(const std::filesystem::path& root, std::string_view name, std::string_view line) {
    std::filesystem::path folder = root;
    for (const auto& part : InstallSettings::installedFolder().relative_path()) {
        folder /= part;
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
    }
    const std::filesystem::path setting = folder / std::string(name);
    std::ofstream(setting, std::ios::binary | std::ios::trunc) << line << "\n";
    ::chmod(setting.c_str(), 0644);
    return setting;
}

class TrialInstallSettings {
public:
    explicit TrialInstallSettings(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : root_("vt-install-root", base) {
        ::chmod(root_.path().c_str(), 0755);
    }

    static std::string whyNotHere() { return ::geteuid() == 0 ? "" : "runs as root: the install's settings must belong to root"; }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path folder() const { return root() / InstallSettings::installedFolder().relative_path(); }
    std::filesystem::path file(std::string_view name) const { return folder() / std::string(name); }
    // The variable that hands the root to a test-build executable.
    std::string environment() const { return "VANTLE_TEST_INSTALL_ROOT=" + root().string(); }

    // Writes one setting as the install does; returns its file.
    std::filesystem::path write(std::string_view name, std::string_view line) const { return writeInstallSetting(root(), name, line); }

private:
    TemporaryFolder root_;
};

}  // namespace vantle::testing
