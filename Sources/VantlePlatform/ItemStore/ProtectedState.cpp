#include "VantlePlatform/ItemStore/ProtectedState.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/Files/BundleLayout.h"
#include "VantlePlatform/Files/FileDescriptor.h"
#include "VantlePlatform/Files/PrivateFiles.h"
#include "VantlePlatform/Net/ProtectedGroup.h"
#include "VantlePlatform/Base/SystemError.h"
#include "VantlePlatform/TestHooks/TestHooks.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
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

// The installed root, verified once with the folders above it: its descriptor and the group it
// was verified for, kept for the process's life as the group is kept at the door. Only the root
// that cannot change for the process (no test's own root) is kept; a failed check keeps nothing,
// so the next call checks again. A forked child forgets it (the object stays, unreferenced), so a
// child that closed its descriptors before it runs our code verifies the root again.
// decision PLT-16
struct VerifiedRoot {
    FileDescriptor descriptor;
    gid_t group = 0;
};
std::atomic<const VerifiedRoot*> verified{nullptr};

void forgetVerified() noexcept { verified.store(nullptr, std::memory_order_relaxed); }

// The kept root's descriptor for this group, verifying and keeping it on the first call. Where it
// cannot be kept (no fork handler, or a root kept for another group), the root verified now is
// left in `unkept`, the caller's to close.
int installedRoot(const std::filesystem::path& root, gid_t group, FileDescriptor& unkept) {
    const VerifiedRoot* known = verified.load(std::memory_order_acquire);
    if (known != nullptr && known->group == group) return known->descriptor.get();
    FileDescriptor descriptor = openRoot(root, group, false);
    checkFoldersAbove(root);
    // Registered before the first root is kept, so that no fork can copy a kept root unforgotten.
    static const bool forgetsOnFork = ::pthread_atfork(nullptr, nullptr, forgetVerified) == 0;
    if (!forgetsOnFork || known != nullptr) {
        unkept = std::move(descriptor);
        return unkept.get();
    }
    auto* made = new VerifiedRoot{std::move(descriptor), group};
    const VerifiedRoot* expected = nullptr;
    if (verified.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made->descriptor.get();
    // Another thread kept one first: this one is used once.
    unkept = std::move(made->descriptor);
    delete made;
    return unkept.get();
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
    // A test's own root may change between calls: it is opened and checked on each.
    FileDescriptor opened;
    if (rootIsTheTestsOwn) opened = openRoot(root, *group, true);
    const int rootDescriptor = rootIsTheTestsOwn ? opened.get() : installedRoot(root, *group, opened);

    // Only the user's own folder is ever made here: a missing root is a missing install, never
    // something to create. A folder this call made is the only one whose mode it may set.
    const std::string name = std::to_string(realUserId());
    FileDescriptor folder = openFolderAt(rootDescriptor, name);
    if (!folder.isOpen()) {
        if (errno == ELOOP || errno == ENOTDIR) refuseFolder();
        if (errno != ENOENT) throw SystemError(errno, "open", (root / name).string());
        const bool made = ::mkdirat(rootDescriptor, name.c_str(), PrivateFiles::directoryMode) == 0;
        if (!made && errno != EEXIST) throw SystemError(errno, "mkdir", (root / name).string());
        folder = openFolderAt(rootDescriptor, name);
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
