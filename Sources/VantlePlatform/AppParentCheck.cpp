#include "VantlePlatform/AppParentCheck.h"

#include "VantlePlatform/CodeSignatureCheck.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ProcessIdentity.h"

#include <exception>
#include <string>

namespace vantle::AppParentCheck {

std::optional<RecordedProcessIds> recordedIdsOf(pid_t pid) noexcept {
    try {
        const auto ids = ProcessIdentity::credentials(pid);
        const uid_t self = ProcessIdentity::realUser();
        if (!ids || ids->realUser != self || ids->effectiveUser != self) return std::nullopt;
        const auto held = ProtectedGroup::heldOf(ids->effectiveGroup, ids->savedGroup);
        return RecordedProcessIds{.user = ids->effectiveUser, .effectiveGroup = held.value_or(ids->effectiveGroup)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool parentIsInstalledApp() noexcept {
    try {
        const pid_t parent = ProcessIdentity::parentProcess();
        if (parent < 2) return false;
        const auto ids = recordedIdsOf(parent);
        // Read while the parent stayed this process's parent, so they are its ids: a parent that
        // ended in between would have left this process to another, and getppid would say so.
        if (ProcessIdentity::parentProcess() != parent || !ids) return false;
        const RecordedProcessIds recorded = *ids;

        // The parent's path as the kernel reports it, compared without resolving links. The kernel
        // hides it when the parent holds the protected group (the installed app is setgid to it),
        // and then the running-code check takes the parent's ids in its place.
        const std::string mainPath = BundleLayout::pathIn(Locations::installedApp(), BundleLayout::appExecutable);
        const auto parentPath = ProcessIdentity::executablePath(parent);
        if (parentPath ? *parentPath != mainPath : !ProtectedGroup::isHeldBy(recorded.user, recorded.effectiveGroup)) return false;

        // The installed bundle's trust, not the running one's: the recovery helper runs from a
        // bundle nested in the app's, which holds no policy of its own.
        const auto trust = CodeSigningTrust::ofBundle(Locations::installedApp());
        CodeSignatureCheck::verifyRunningProcess(parent, mainPath, "main", trust, CodeSigningClock::now(), recorded);
        // A parent that ended during the checks leaves this process to another: checked last.
        return ProcessIdentity::parentProcess() == parent;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantle::AppParentCheck
