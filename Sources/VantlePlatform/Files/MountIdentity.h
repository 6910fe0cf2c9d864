#pragma once

// Which file system holds a folder, and what identifies it: the line of the mount table
// (/proc/self/mountinfo) for the folder's device, and, for a file system on a block device, the
// identity written in its superblock (libblkid). Two folders share a failure domain exactly when
// they share a file system. Each answer reads the system as it is now; nothing is kept.

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::MountIdentity {

struct Mount {
    std::string fileSystemType;  // "ext4", "vfat", "nfs4", "fuse.sshfs", ...
    std::string source;          // as the mount table writes it ("/dev/sdb1", "server:/export"); escapes kept
    std::filesystem::path mountPoint;
    // The file system's UUID or volume serial in lower case, as the superblock holds it; nothing
    // for a file system without one (tmpfs, overlay, proc) or a device that cannot be read.
    std::optional<std::string> uuid;
    // Whether the files live elsewhere: a network file system (NFS, SMB, ...) or a FUSE mount
    // other than one over a local block device (sshfs, rclone, ...).
    bool isRemote = false;
};

// The mount that holds the folder at an absolute, link-free path: of the mount table lines for
// the folder's device, the one with the longest mount point that contains the path (any line's
// mount point when none has the folder's device, as inside a btrfs subvolume). Nothing when the
// folder or the table cannot be read.
std::optional<Mount> ofFolder(const std::filesystem::path& canonicalFolder);

// Whether this process may list, create and remove entries in the folder (access R, W and X,
// judged with the real user and group, as the kernel judges the person's own programs).
bool mayReadWriteSearch(const std::filesystem::path& folder) noexcept;

}  // namespace vantle::MountIdentity
