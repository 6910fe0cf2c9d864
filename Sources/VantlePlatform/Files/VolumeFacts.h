#pragma once

// What the system says of the volume a path lies on: whether the path is a mount point, whether
// it lies inside a read-only btrfs snapshot, and how many bytes a new file there may take. Each
// answer reads the system as it is now; nothing is kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::VolumeFacts {

// A field of the mount table (/proc/self/mountinfo) as it stands for itself: the table writes
// space, tab, newline and backslash as a backslash and three octal digits.
std::string unescapedMountField(std::string_view field);

// Whether the absolute, link-free path is where a file system is mounted (a line of
// /proc/self/mountinfo names it). False when the table cannot be read.
bool isMountPoint(const std::filesystem::path& canonicalPath);

// Whether the folder or file lies in a btrfs subvolume that is a read-only snapshot or a
// received backup copy: what snapper, timeshift and btrfs send/receive keep. False on any other
// file system and when the subvolume cannot be asked.
bool isInsideReadOnlySnapshot(const std::filesystem::path& path) noexcept;

// The bytes an unprivileged writer may still take on the volume of an existing path (statvfs:
// available blocks times the fragment size); nothing when it cannot be measured.
std::optional<std::int64_t> availableBytes(const std::filesystem::path& path) noexcept;

}  // namespace vantle::VolumeFacts
