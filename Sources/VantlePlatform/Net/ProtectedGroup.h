#pragma once

// The system group that only the installed app, command-line tool and custody broker hold. The
// kernel, not a check of /proc, keeps the person's other programs out: the app and the tool are
// setgid to it, the broker can only be run by it, the stores of secrets are reachable only
// through it, and a socket peer's group is what the kernel recorded when it connected.
//
// The group is a key, held only at the door. At entry, before any thread, argument, Qt or home
// access, the app and the tool make their real group their effective group and keep the
// protected group only as the saved set-group-ID (holdOnlyAtTheDoor). A Scope raises it for the
// calling thread alone around the few operations that need it: the item store, the custody
// broker's start, and the resident-read socket whose peers are known by the group the kernel
// recorded. Everything else (argument parsing, Qt, the home folder, children) runs without it,
// so whatever a caller steers there is refused by the kernel if it reaches the store. Only the
// platform layer names Scope; the layering check enforces that.

#include "VantlePlatform/Files/FileDescriptor.h"

#include <sys/types.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::ProtectedGroup {

// The group's name: the build setting VANTLE_GROUP ("vantle"); the test build may replace it
// (TestHooks::groupOverride).
std::string name();
// Its id from the group database; nothing when the group does not exist.
std::optional<gid_t> id();
// The name of the group with this id in the group database; nothing when there is none.
std::optional<std::string> nameOf(gid_t group);

// Entry of the setgid app and tool, the first thing main does: when the process was started
// with an effective group other than its real one, the real group becomes the effective and
// file-system group of the whole process and the one it was started with stays only as the
// saved set-group-ID, for Scope to raise. The process stays not dumpable. Ends the process
// (status 70) when the kernel refuses, rather than run on holding the group everywhere.
// Call it while the process has a single thread.
void holdOnlyAtTheDoor() noexcept;

// Entry of a program that must never hold the protected group at all (the assist server, whose
// commands run for someone else): the real group becomes the effective, saved and file-system
// group, so neither it nor any child can take the protected group back, even when a parent
// forgot to reset it. The process is left not dumpable, checked with PR_GET_DUMPABLE, whatever
// fs.suid_dumpable made of the change. Ends the process (status 70) when the kernel refuses. Call
// it while the process has a single thread.
void renounce() noexcept;

// Raises the group kept at the door as the calling thread's effective group for the scope's
// lifetime, with the raw system call (glibc's wrapper would change every thread). No other
// thread gains it, and a thread started inside a scope would inherit it: start none there.
// A process that never dropped the group (the broker, which exists only to touch the store)
// holds it already and the scope changes nothing. Scopes nest. Ends the process when the group
// cannot be put down again.
class Scope {
public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool raised_ = false;
};

// From a fatal-signal handler: puts the group down for the calling thread (its effective group
// becomes its real one), whatever Scope it was taken in, so that the handler's last writes carry
// none of the store's rights. The raw system call and getgid only: async-signal-safe. The scope
// it interrupted is never resumed, since the handler ends the process.
void dropForThisThreadInSignalHandler() noexcept;

// An installed file that only the group may read (the custody broker, root:<group> 0750, or the
// launcher of programs not ours in its folder root:<group> 0750), opened for reading so that the
// bundle checks can hash it. Tried first as the process is; when that is refused, the folder is
// found without the group and must belong to root and be writable by nobody else, and only the
// open of the last name inside it holds the group; what is opened must be a regular file of root,
// and the file or its folder must be of the protected group. A descriptor that is not open, with
// errno set, when any of it fails.
FileDescriptor openInstalledFileForReading(const std::filesystem::path& file);

// An installed folder that only the group may pass and list (the launcher's, root:<group> 0750),
// opened for reading its entries so that the bundle checks can walk it. Tried first as the process
// is; when that is refused, the folder above is found without the group and must belong to root
// and be writable by nobody else, only the open of the folder itself holds the group, and what is
// opened must be a folder of root and the protected group that nobody else may change. A
// descriptor that is not open, with errno set, when any of it fails.
FileDescriptor openInstalledFolderForListing(const std::filesystem::path& folder);
// The same of the folder `name` inside an open installed folder, so that a walk opens each folder
// through the one above it; no link is followed.
FileDescriptor openInstalledFolderForListing(int above, const std::string& name);

// The status of the entry `name` of a folder opened for listing, not following a link: looked at
// as the process is, and when that is refused, in a folder of root's and the protected group that
// nobody else may change, with the group held for that one look. False, with errno set, otherwise.
bool statusInInstalledFolder(int folder, const std::string& name, struct stat& status);

// The file `name` inside the open folder `folder`, opened for reading with the group held for
// that one open: a program root installed into the group for the person not to read
// (root:<group> 0751), which the app still reads to check and starts by descriptor. The folder is
// the caller's to have checked; links are not followed. What is opened must be a regular file of
// the protected group. A descriptor that is not open, with errno set, otherwise, and when the
// group is not kept at the door.
FileDescriptor openGroupFileForReading(int folder, const std::string& name);

// The file `name` inside the open folder `folder`, which only the group may pass (root:<group>,
// writable by nobody else: the launcher's), opened for reading with the group held for that one
// open; links are not followed. What is opened must be a regular file of root; the rest of its
// form is the caller's to check. A descriptor that is not open, with errno set, otherwise, and
// when the group is not kept at the door.
FileDescriptor openFileInGroupFolder(int folder, const std::string& name);

// Whether this process keeps a group at the door (holdOnlyAtTheDoor found one to keep): only then
// can a child be started holding it.
bool isKeptAtTheDoor() noexcept;

// Whether the calling thread holds the group as its effective group now: inside a Scope of the
// app or the tool, or anywhere in the broker.
bool isHeldByThisProcess();
// Whether ids the kernel recorded of a process (its user and the group it holds) show it
// running as this process's real user with the group held. Only the installed setgid app and
// tool, and the custody broker they start, can hold the group, so such a process runs installed
// code. False when the group does not exist.
bool isHeldBy(uid_t user, gid_t heldGroup);
// The group a process holds, from the kernel's record of its effective and saved group: the
// app and the tool keep the group as the saved set-group-ID outside their scopes, and only an
// exec of the installed setgid file gives a process either. Nothing when it holds neither.
std::optional<gid_t> heldOf(gid_t effectiveGroup, gid_t savedGroup);
// Whether the process at the other end of a connected Unix socket runs as this process's real
// user and held the group as its effective group, as the kernel recorded it when the
// connection was made (SO_PEERCRED: the side that connected or listened did so inside a Scope).
// The peer cannot forge that record, and neither an exec in the peer nor handing the descriptor
// to another process changes it. False when the group does not exist or the kernel does not say.
bool isHeldByPeer(int connection);

}  // namespace vantle::ProtectedGroup
