/*
 * Runs the command-line checks of the app executable. Each entry first checks its argument count
 * and, where it takes one, the app path, then does its work inside a try block and reduces the
 * outcome to an exit status. Only the digest entry writes a result; the others answer through the
 * status alone.
 */
#include "Vantle/CodeIdentity/PrivateCodeVerificationLane.h"

#include "Vantle/CodeIdentity/LegacyBundleTreeVerifier.h"
#include "Vantle/CodeIdentity/PrivateCodeVerifier.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/BundleResources.h"
#include "VantlePlatform/CodeIdentity/BundleTree.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/ProtectedPipeWrite.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantle::PrivateCodeVerificationLane {

namespace {

// Usage means the arguments were refused before any check ran; failed means a check, or writing
// its result, did not succeed.
constexpr int exitOK = 0;
constexpr int exitUsage = 64;
constexpr int exitFailed = 78;

// The standardised form of an absolute path naming an app, or nothing. A trailing or doubled
// slash does not change what a path names and is dropped. A "." or ".." component is refused
// rather than resolved: the system follows a symbolic link before "..", so the lexical form could
// name another bundle than the one the caller meant.
std::optional<std::string> standardisedAppPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::size_t start = 0;
    // The bound is <= so that the empty part after a trailing slash is visited and the loop then
    // ends: for "/A.app/" the parts are "", "A.app" and "".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") return std::nullopt;
        start = end + 1;
    }
    std::string standardised = BundleTree::standardisedPath(path);
    const std::string name = standardised.substr(standardised.rfind('/') + 1);
    // More than four characters are required, so a bare ".app" is refused while "A.app" passes.
    if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
    return standardised;
}

// Goes two folders up from the resources: X.app/Contents/Resources gives X.app.
std::string mainBundlePath() { return BundleResources::resourcesFolder().parent_path().parent_path().string(); }

}  // namespace

int bundleTreeDigest(const std::vector<std::string>& args) {
    // The flag itself is args[0], so one path makes two arguments.
    const auto app = args.size() == 2 ? standardisedAppPath(args[1]) : std::nullopt;
    if (!app) return exitUsage;
    std::string line;
    try {
        // The line is complete before anything is written, so a failed walk leaves no partial
        // digest on standard output.
        line = LegacyBundleTreeVerifier::snapshot(*app).digest + "\n";
    } catch (...) {
        return exitFailed;
    }
    return ProtectedPipeWrite::writeResult(viewOf(line), standardOutputDescriptor) ? exitOK : exitFailed;
}

int verifyRunningMain(const std::vector<std::string>& args) {
    if (args.size() != 1) return exitUsage;
    try {
        const auto policy = PrivateCodeSigningPolicy::ofThisBundle();
        // The executable path is built from this bundle's own location, so the running process is
        // compared with the main executable of the bundle its policy came from.
        PrivateCodeVerifier::verifyRunningProcess(ProcessIdentity::currentProcess(),
                                                  BundleLayout::pathIn(mainBundlePath(), BundleLayout::appExecutable), "main", policy,
                                                  PrivateCodeVerifier::Clock::now());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

int verifySigningTrust(const std::vector<std::string>& args) {
    if (args.size() != 1) return exitUsage;
    try {
        PrivateCodeVerifier::verifyActiveLeafCodeSigningTrust(PrivateCodeSigningPolicy::ofThisBundle());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

int verifyApp(const std::vector<std::string>& args) {
    const auto app = args.size() == 2 ? standardisedAppPath(args[1]) : std::nullopt;
    if (!app) return exitUsage;
    try {
        // An unreadable policy ends in the same failed status as an app that does not pass.
        PrivateCodeVerifier::verifyInstallableApp(*app, PrivateCodeSigningPolicy::ofThisBundle(), PrivateCodeVerifier::Clock::now());
    } catch (...) {
        return exitFailed;
    }
    return exitOK;
}

}  // namespace vantle::PrivateCodeVerificationLane
