/*
 * Finds the launcher and hands it out as an open descriptor only after its folder, its group and
 * the file itself have passed their checks in turn. Each failed check goes through one function
 * that throws with the reason and the remedy, so a caller that gets a descriptor needs no further
 * test of these properties.
 */
#include "VantlePlatform/Process/ToolLauncher.h"

#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/InstallSettings.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Process/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

namespace vantle::ToolLauncher {

namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw ChildProcessError(ChildProcessError::Case::couldNotLaunch,
                            why +
                                " No program that is not ours is started without it: install Vantle again (sudo make install), which "
                                "makes it root:" +
                                runGroupName() + " 2755 in a folder only the group " + ProtectedGroup::name() + " may pass.");
}

}  // namespace

std::string runGroupName() { return ProtectedGroup::name() + "-run"; }

std::optional<gid_t> runGroupId() {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    // A lookup that fails and a group that does not exist give the same answer, and opening the
    // launcher then refuses.
    if (::getgrnam_r(runGroupName().c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    return result->gr_gid;
}

std::filesystem::path installedPath() { return BundleLayout::pathIn(Locations::installedApp(), BundleLayout::toolLauncher); }

FileDescriptor open() {
    const std::filesystem::path place = installedPath();
    FileDescriptor launcher;
    struct stat folder {};
    try {
        launcher = InstallSettings::openRootsFile(place, &ProtectedGroup::openFileInGroupFolder, &folder);
    } catch (const InstallSettingError& refused) {
        refuse(refused.what());
    }
    if (!launcher.isOpen()) refuse("There is no launcher at " + place.string() + ".");
    // A folder the person may pass would let the person's programs execute the launcher too.
    const std::optional<gid_t> protectedGroup = ProtectedGroup::id();
    // The mask keeps the set-ID and sticky bits, so the match is exact: 02750 is refused as well
    // as 0755. A folder record left zeroed has mode 0 and fails too.
    if (!protectedGroup || folder.st_uid != 0 || folder.st_gid != *protectedGroup || (folder.st_mode & 07777) != installedFolderMode)
        refuse(place.parent_path().string() + " is not the launcher's folder the install sets up.");
    const std::optional<gid_t> group = runGroupId();
    if (!group) refuse("The group " + runGroupName() + " does not exist.");
    // Were it the caller's real group, the set-group-ID start would leave real and effective group
    // equal, and the protection that rests on their difference would be gone.
    if (*group == 0 || (protectedGroup && *group == *protectedGroup) || *group == ::getgid())
        refuse("The group " + runGroupName() + " cannot be the launcher's group.");
    // Examines the open descriptor rather than the path, so the result holds for the very file the
    // caller will execute, even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(launcher.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 || status.st_gid != *group ||
        (status.st_mode & 07777) != installedMode)
        refuse(place.string() + " is not the launcher the install sets up.");
    return launcher;
}

}  // namespace vantle::ToolLauncher
