#include "VantlePlatform/Net/ProtectedGroup.h"

#include "VantlePlatform/Base/RealUser.h"
#include "VantlePlatform/TestHooks/TestHooks.h"
#include "VantlePlatform/Net/UnixSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace vantle::ProtectedGroup {

namespace {

// The group the process was started with, kept at the door; set once, before any thread.
std::atomic<bool> keptAtTheDoor{false};
std::atomic<gid_t> doorGroup{0};
thread_local int scopeDepth = 0;

// The raw system call changes the calling thread only; -1 leaves an id as it is.
long setThreadGroups(gid_t real, gid_t effective, gid_t saved) noexcept { return ::syscall(SYS_setresgid, real, effective, saved); }

}  // namespace

std::string name() {
#if defined(VANTLE_TEST_HOOKS)
    if (auto group = TestHooks::groupOverride()) return *group;
#endif
    return VANTLE_GROUP_DEFAULT;
}

std::optional<std::string> nameOf(gid_t group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    return std::string(result->gr_name);
}

std::optional<gid_t> id() {
    const std::string groupName = name();
    // Every reach of the store asks for the group twice, and a lane reaches it a dozen times
    // before its work; each lookup reads the group database afresh. A group found keeps its id
    // for the life of the process: only root changes the database, and the installed files carry
    // the id it had. A group not found is looked up again next time.
    static std::mutex foundLock;
    static std::string foundName;
    static std::optional<gid_t> found;
    {
        const std::lock_guard<std::mutex> holding(foundLock);
        if (found && foundName == groupName) return found;
    }
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* result = nullptr;
    if (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    const std::lock_guard<std::mutex> holding(foundLock);
    foundName = groupName;
    found = result->gr_gid;
    return found;
}

void holdOnlyAtTheDoor() noexcept {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) std::_Exit(70);
    if (effective == real) return;
    if (setThreadGroups(real, real, effective) != 0) std::_Exit(70);
    gid_t checkReal = 0, checkEffective = 0, checkSaved = 0;
    if (::getresgid(&checkReal, &checkEffective, &checkSaved) != 0 || checkEffective != real || checkSaved != effective) std::_Exit(70);
    // Changing the effective group already makes the kernel drop the dumpable flag; said again so
    // that no later change of it can be missed.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) std::_Exit(70);
    doorGroup.store(effective);
    keptAtTheDoor.store(true);
}

void renounce() noexcept {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) != 0) std::_Exit(70);
    if (effective != real || saved != real) {
        if (setThreadGroups(real, real, real) != 0) std::_Exit(70);
    }
    gid_t checkReal = 0, checkEffective = 0, checkSaved = 0;
    if (::getresgid(&checkReal, &checkEffective, &checkSaved) != 0 || checkEffective != real || checkSaved != real) std::_Exit(70);
    // Putting the group down resets the dumpable flag to fs.suid_dumpable: where an administrator
    // set that to 1, the person's programs could trace what follows (the words, the commands).
    // Marked again and read back; a process that stays traceable does not go on.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) std::_Exit(70);
}

Scope::Scope() noexcept {
    if (!keptAtTheDoor.load()) return;
    if (scopeDepth++ > 0) return;
    const gid_t unchanged = static_cast<gid_t>(-1);
    raised_ = setThreadGroups(unchanged, doorGroup.load(), unchanged) == 0;
}

Scope::~Scope() {
    if (!keptAtTheDoor.load()) return;
    if (--scopeDepth > 0 || !raised_) return;
    const gid_t unchanged = static_cast<gid_t>(-1);
    // A thread that cannot put the group down again must not run on. The real group is asked once:
    // the scope changes only the effective one, which is read back.
    const gid_t real = ::getgid();
    if (setThreadGroups(unchanged, real, unchanged) != 0 || ::getegid() != real) std::abort();
}

void dropForThisThreadInSignalHandler() noexcept {
    const gid_t unchanged = static_cast<gid_t>(-1);
    (void)setThreadGroups(unchanged, ::getgid(), unchanged);
}

namespace {

// The last name of `entry` opened with `flags` and the group held for that one open, in its
// folder found without the group, which must belong to root and be writable by nobody else
// (`folder` gets its status). Not open, with errno EACCES, when the group is not kept, the name
// is no plain name or the folder is not root's alone.
// The plain name `name` inside the open folder `above` opened with `flags` and the group held
// for that one open; the folder must belong to root and be writable by nobody else (`folder`
// gets its status). Not open, with errno EACCES, when the group is not kept, the name is no plain
// name or the folder is not root's alone.
FileDescriptor openHoldingTheGroupInRootsFolder(int above, const std::string& name, int flags, struct stat& folder) {
    if (!keptAtTheDoor.load() || !id() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        ::fstat(above, &folder) != 0 || folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return FileDescriptor();
    }
    const Scope holding;
    return FileDescriptor(::openat(above, name.c_str(), flags));
}

// The same of the last name of `entry`, in its folder found without the group.
FileDescriptor openHoldingTheGroupInRootsFolder(const std::filesystem::path& entry, int flags, struct stat& folder) {
    const std::string name = entry.filename().string();
    if (!keptAtTheDoor.load() || !id() || name.empty() || name == "." || name == "..") {
        errno = EACCES;
        return FileDescriptor();
    }
    FileDescriptor above(::open(entry.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!above.isOpen()) {
        errno = EACCES;
        return FileDescriptor();
    }
    return openHoldingTheGroupInRootsFolder(above.get(), name, flags, folder);
}

// A folder opened with the group held is kept only when it is root's and the protected group's
// and nobody else may change it.
FileDescriptor keptIfTheGroupsFolder(FileDescriptor opened) {
    const auto group = id();
    struct stat info {};
    if (!opened.isOpen() || !group || ::fstat(opened.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
        info.st_gid != *group || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return FileDescriptor();
    }
    return opened;
}

}  // namespace

FileDescriptor openInstalledFileForReading(const std::filesystem::path& file) {
    FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.isOpen() || errno != EACCES || !keptAtTheDoor.load()) return opened;
    struct stat folder {};
    opened = openHoldingTheGroupInRootsFolder(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, folder);
    const auto group = id();
    struct stat info {};
    if (!opened.isOpen() || !group || ::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_gid != *group && folder.st_gid != *group)) {
        errno = EACCES;
        return FileDescriptor();
    }
    return opened;
}

FileDescriptor openInstalledFolderForListing(const std::filesystem::path& folder) {
    FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.isOpen() || errno != EACCES || !keptAtTheDoor.load()) return opened;
    struct stat above {};
    return keptIfTheGroupsFolder(openHoldingTheGroupInRootsFolder(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, above));
}

FileDescriptor openInstalledFolderForListing(int above, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EACCES;
        return FileDescriptor();
    }
    FileDescriptor opened(::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.isOpen() || errno != EACCES || !keptAtTheDoor.load()) return opened;
    struct stat folder {};
    return keptIfTheGroupsFolder(openHoldingTheGroupInRootsFolder(above, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, folder));
}

FileDescriptor openGroupFileForReading(int folder, const std::string& name) {
    const auto group = id();
    if (!keptAtTheDoor.load() || !group || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EACCES;
        return FileDescriptor();
    }
    FileDescriptor opened;
    {
        const Scope holding;
        opened.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    if (!opened.isOpen()) return opened;
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_gid != *group) {
        errno = EACCES;
        return FileDescriptor();
    }
    return opened;
}

bool statusInInstalledFolder(int folder, const std::string& name, struct stat& status) {
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != EACCES || !keptAtTheDoor.load()) return false;
    const auto group = id();
    struct stat info {};
    if (!group || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || ::fstat(folder, &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != 0 || info.st_gid != *group || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return false;
    }
    const Scope holding;
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

FileDescriptor openFileInGroupFolder(int folder, const std::string& name) {
    const auto group = id();
    struct stat info {};
    if (!keptAtTheDoor.load() || !group || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        ::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 || info.st_gid != *group ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return FileDescriptor();
    }
    FileDescriptor opened;
    {
        const Scope holding;
        opened.reset(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    if (!opened.isOpen()) return opened;
    if (::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0) {
        errno = EACCES;
        return FileDescriptor();
    }
    return opened;
}

bool isKeptAtTheDoor() noexcept { return keptAtTheDoor.load(); }

bool isHeldByThisProcess() {
    const auto gid = id();
    return gid && ::getegid() == *gid;
}

bool isHeldBy(uid_t user, gid_t heldGroup) {
    if (user != realUserId()) return false;
    const auto gid = id();
    return gid && heldGroup == *gid;
}

std::optional<gid_t> heldOf(gid_t effectiveGroup, gid_t savedGroup) {
    const auto gid = id();
    if (!gid) return std::nullopt;
    if (effectiveGroup == *gid || savedGroup == *gid) return *gid;
    return std::nullopt;
}

bool isHeldByPeer(int connection) {
    const auto peer = UnixSocket::peerCredentials(connection);
    return peer && isHeldBy(peer->uid, peer->gid);
}

}  // namespace vantle::ProtectedGroup
