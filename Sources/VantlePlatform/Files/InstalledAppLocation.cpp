/*
 * Looks for app bundles outside the canonical places and words the message about them.
 * misplacedCopies goes through searchDirectories and drops what isCanonical accepts;
 * notInstalledExplanation names the first entry of such a list, so the search order decides which
 * copy is named.
 */
#include "VantlePlatform/Files/InstalledAppLocation.h"

#include "VantlePlatform/Files/BundleLayout.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace vantle::InstalledAppLocation {

std::vector<std::string> canonicalPaths(const std::string& home) { return {Locations::installedApp(), Locations::userApp(home)}; }

std::vector<std::string> searchDirectories(const std::string& home) {
    std::string systemFolder = std::filesystem::path(Locations::installedApp()).parent_path().string();
    return {systemFolder, Locations::userApplications(home), home + "/Downloads", home + "/Desktop"};
}

bool isCanonical(const std::string& bundlePath, const std::string& home) {
    auto paths = canonicalPaths(home);
    return std::find(paths.begin(), paths.end(), bundlePath) != paths.end();
}

std::vector<std::string> misplacedCopies(const std::string& home) {
    std::vector<std::string> found;
    for (const auto& folder : searchDirectories(home)) {
        std::error_code error;
        std::vector<std::string> names;
        // A folder that is missing or cannot be listed sets `error` and adds no names; an error
        // midway ends the listing but keeps the names already found.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            names.push_back(it->path().filename().string());
        // Listing order of the file system is arbitrary; sorted names give a stable message.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // The length test keeps size() - 4 from wrapping round and leaves out a bare ".app".
            // "Vantle.app" has 10 characters and is compared from index 6.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) continue;
            std::string bundle = folder + "/" + name;
            if (isCanonical(bundle, home)) continue;
            std::string executable = BundleLayout::pathIn(bundle, BundleLayout::appExecutable);
            struct stat status {};
            // The type is tested as well because X_OK on a folder means search permission.
            // AT_EACCESS judges by the effective ids, where faccessat would otherwise use the real
            // ones.
            if (::stat(executable.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                ::faccessat(AT_FDCWD, executable.c_str(), X_OK, AT_EACCESS) == 0)
                found.push_back(bundle);
        }
    }
    return found;
}

std::string notInstalledExplanation(const std::string& base, const std::vector<std::string>& misplaced) {
    if (misplaced.empty()) return base;
    // `base` is expected without a final full stop, as one is added here; with no misplaced copies
    // it is returned unchanged.
    std::string text = base + ". A Vantle bundle is installed at " + misplaced.front() + ", which is not a location this CLI drives";
    // Three copies give the first one's path and "(and 2 more)".
    if (misplaced.size() > 1) text += " (and " + std::to_string(misplaced.size() - 1) + " more)";
    text += ". Presence, group custody and auto-update stay disabled until it is moved to " + Locations::installedApp() + ".";
    return text;
}

}  // namespace vantle::InstalledAppLocation
