#include "VantleRecoveryHelper/RecoveryHelperProcessBoundary.h"

#include "VantlePlatform/AppParentCheck.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/FileStatus.h"
#include "VantlePlatform/Files/UserFolders.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ProcessIdentity.h"
#include "VantlePlatform/Process/Sandbox.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace vantle::RecoveryHelperProcessBoundary {

namespace {

bool keptVariable(std::string_view name) {
    return std::find(std::begin(keptEnvironment), std::end(keptEnvironment), name) != std::end(keptEnvironment);
}

}  // namespace

void arm() noexcept {
    ProcessIdentity::disableCoreFiles();
    // A snapshot first: unsetenv changes the table being walked.
    std::vector<std::string> names;
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
        const std::string_view entry(*at);
        names.emplace_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : names)
        if (!name.empty() && !keptVariable(name)) ::unsetenv(name.c_str());
}

void keepWindowSettingsOutOfTheHome() noexcept {
    const std::string home(groupHeldHome);
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, std::pair{"XDG_DATA_HOME", "/.local/share"},
                                       std::pair{"XDG_CACHE_HOME", "/.cache"}, std::pair{"XDG_STATE_HOME", "/.local/state"}})
        ::setenv(name, (home + folder).c_str(), 1);
    // Without XAUTHORITY, libXau takes the cookie from $HOME/.Xauthority: where a session leaves it
    // unset (startx), the cookie stays the one of the home the user database names.
    if (std::getenv("DISPLAY") != nullptr && std::getenv("XAUTHORITY") == nullptr)
        if (const auto person = UserFolders::homeIfKnown()) ::setenv("XAUTHORITY", (*person / ".Xauthority").c_str(), 1);
}

std::vector<std::string> writableFolders() {
    std::vector<std::string> folders;
    // The home as the user database names it: HOME is the caller's to set.
    if (const auto home = UserFolders::homeIfKnown()) folders.push_back(home->string());
    for (const char* media : {"/media", "/mnt", "/run/media"}) folders.emplace_back(media);
    // The user's own protected item store, where the pending enrollment keeps its authority; only
    // a helper the app started with the protected group can reach it at all, and one that cannot
    // gets no rule for it.
    const auto protectedState = Locations::protectedStateFolder(ProcessIdentity::realUser());
    if (const auto status = FileStatus::ofTarget(protectedState); status && status->isDirectory())
        folders.push_back(protectedState.string());
    return folders;
}

void confine() {
    if (!ProcessIdentity::makeNotDumpable()) throw std::runtime_error("The recovery helper could not make itself non-dumpable");
    Sandbox::FileLimits limits;
    for (const auto& folder : writableFolders()) limits.writable.emplace_back(folder);
    if (!Sandbox::limitFiles(limits))
        std::fputs("Vantle Recovery: this kernel has no Landlock, so the files this helper may write are not limited\n", stderr);
    Sandbox::apply(Sandbox::Profile::recoveryHelper);
}

std::shared_ptr<RecoveryHelperProcessConnection>& connection() {
    static std::shared_ptr<RecoveryHelperProcessConnection> live;
    return live;
}

void markCancelledIfNeeded() noexcept {
    auto& live = connection();
    if (live) live->cancelIfUnfinishedAndClose();
    live.reset();
}

std::shared_ptr<RecoveryHelperProcessConnection> start() noexcept {
    try {
        // A descriptor the app did not give would be taken by the first file opened, and channel
        // bytes could land in it.
        if (!Descriptors::isOpen(standardInputDescriptor) || !Descriptors::isOpen(standardOutputDescriptor) ||
            !Descriptors::isOpen(standardErrorDescriptor))
            return nullptr;
        // Only the app may start the helper: an agent that started it could feed it a bootstrap
        // and read the words it shows.
        if (!AppParentCheck::parentIsInstalledApp()) return nullptr;
#ifdef VANTLE_TEST_HOOKS
        const auto probe = TestHooks::confinementProbeRequest();
        (void)TestHooks::phraseEntropyOverride();
        // The test world's home, protected state root and group, remembered before the
        // environment is emptied: an enrollment keeps its pending store there.
        (void)TestHooks::homeOverride();
        (void)TestHooks::stateRootOverride();
        (void)TestHooks::groupOverride();
#endif
        arm();
        confine();
#ifdef VANTLE_TEST_HOOKS
        if (probe) {
            TestHooks::runConfinementProbe(*probe);
            std::_Exit(0);
        }
#endif
        auto connected = RecoveryHelperProcessConnection::connect(standardInputDescriptor, standardOutputDescriptor);
        // The app starts the helper holding the protected group, so that the kernel made it
        // undumpable at its exec; only an enrollment, which keeps its pending record in the
        // protected store, needs the group after that. Still one thread here.
        if (connected && connected->purpose() != RecoveryIsolationPurpose::enrollPersonal) ProtectedGroup::renounce();
        // The one run that keeps the group reads no settings of the person's home for its window.
        if (connected && connected->purpose() == RecoveryIsolationPurpose::enrollPersonal) keepWindowSettingsOutOfTheHome();
        return connected;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vantle::RecoveryHelperProcessBoundary
