#include "VantlePlatform/ItemStore/ProtectedState.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

ProtectedStateError::ProtectedStateError(Case c)
    : CaseError(c, std::string(c == Case::foreignFolder ? ProtectedState::foreignFolderSentence : ProtectedState::notInstalledSentence)) {}

namespace ProtectedState {

namespace {

[[noreturn]] void refuse() { throw ProtectedStateError(ProtectedStateError::Case::notInstalled); }

// The root itself, checked on the descriptor that every step below it starts from, so that what
// is checked is what is used.
FileDescriptor openRoot(const std::filesystem::path& root, gid_t group, bool userMayOwn) {
    FileDescriptor fd(::open(root.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) refuse();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) refuse();
    const bool ownerIsSound = info.st_uid == 0 || (userMayOwn && info.st_uid == ::geteuid());
    if (!ownerIsSound || info.st_gid != group || (info.st_mode & S_IRWXO) != 0) refuse();
    return fd;
}

[[noreturn]] void refuseFolder() { throw ProtectedStateError(ProtectedStateError::Case::foreignFolder); }

FileDescriptor openFolderAt(int root, const std::string& name) {
    return FileDescriptor(::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Every folder above the root: one the user could write to would let the user put a folder of
// their own in the root's place.
void checkFoldersAbove(const std::filesystem::path& root) {
    for (std::filesystem::path folder = root.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) refuse();
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) refuse();
        if (folder == folder.root_path()) break;
    }
}

}  // namespace

FileDescriptor openUserFolder() {
    const auto group = ProtectedGroup::id();
    if (!group || !ProtectedGroup::isHeldByThisProcess()) refuse();

    const std::filesystem::path root = Locations::protectedStateRoot();
    if (!root.is_absolute()) refuse();
    bool rootIsTheTestsOwn = false;
#if defined(VANTLE_TEST_HOOKS)
    rootIsTheTestsOwn = TestHooks::stateRootOverride().has_value();
#endif
    const FileDescriptor rootFolder = openRoot(root, *group, rootIsTheTestsOwn);
    if (!rootIsTheTestsOwn) checkFoldersAbove(root);

    // Only the user's own folder is ever made here: a missing root is a missing install, never
    // something to create. A folder this call made is the only one whose mode it may set.
    const std::string name = std::to_string(realUserId());
    FileDescriptor folder = openFolderAt(rootFolder.get(), name);
    if (!folder.isOpen()) {
        if (errno == ELOOP || errno == ENOTDIR) refuseFolder();
        if (errno != ENOENT) throw SystemError(errno, "open", (root / name).string());
        const bool made = ::mkdirat(rootFolder.get(), name.c_str(), PrivateFiles::directoryMode) == 0;
        if (!made && errno != EEXIST) throw SystemError(errno, "mkdir", (root / name).string());
        folder = openFolderAt(rootFolder.get(), name);
        if (!folder.isOpen()) {
            if (errno == ELOOP || errno == ENOTDIR) refuseFolder();
            throw SystemError(errno, "open", (root / name).string());
        }
        if (made) (void)::fchmod(folder.get(), PrivateFiles::directoryMode);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) throw SystemError(errno, "stat", (root / name).string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != realUserId() || info.st_gid != *group ||
        (info.st_mode & 07777) != PrivateFiles::directoryMode)
        refuseFolder();
    return folder;
}

}  // namespace ProtectedState

}  // namespace vantle
