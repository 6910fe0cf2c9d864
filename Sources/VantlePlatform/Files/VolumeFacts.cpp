/*
 * Answers questions about a volume by asking the kernel: the mount table is parsed as text, the
 * btrfs check works through an open descriptor, and free space comes from statvfs. The functions
 * share no state and may be called in any order. Both yes/no checks turn a failed system call into
 * false, so false can also mean unknown.
 */
#include "VantlePlatform/Files/VolumeFacts.h"

#include "VantlePlatform/Files/FileDescriptor.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace vantle::VolumeFacts {

namespace {

bool allZero(const std::uint8_t* bytes, std::size_t count) noexcept {
    return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::string unescapedMountField(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1, field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // The digits are octal: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash
            // without three octal digits after it is copied unchanged.
            text.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

bool isMountPoint(const std::filesystem::path& canonicalPath) {
    std::ifstream table("/proc/self/mountinfo");
    if (!table) return false;
    const std::string wanted = canonicalPath.string();
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        // Unescaping must follow the split: a space inside a mount point is still "\040" there, so
        // it cannot break the field in two.
        if (unescapedMountField(mountPoint) == wanted) return true;
    }
    return false;
}

bool isInsideReadOnlySnapshot(const std::filesystem::path& path) noexcept {
    // O_NONBLOCK keeps a FIFO at this path from blocking the open; O_NOFOLLOW makes a final link
    // fail, which answers false.
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!descriptor.isOpen()) return false;
    struct statfs volume {};
    if (::fstatfs(descriptor.get(), &volume) != 0 || static_cast<unsigned long>(volume.f_type) != BTRFS_SUPER_MAGIC) return false;
    btrfs_ioctl_get_subvol_info_args info{};
    if (::ioctl(descriptor.get(), BTRFS_IOC_GET_SUBVOL_INFO, &info) != 0) return false;
    // An ordinary subvolume merely set read-only has neither UUID, so it does not count.
    const bool copied = !allZero(info.parent_uuid, sizeof info.parent_uuid) || !allZero(info.received_uuid, sizeof info.received_uuid);
    return copied && (info.flags & BTRFS_SUBVOL_RDONLY) != 0;
}

std::optional<std::int64_t> availableBytes(const std::filesystem::path& path) noexcept {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    const auto blocks = static_cast<unsigned long long>(volume.f_bavail);
    const auto size = static_cast<unsigned long long>(volume.f_frsize);
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Dividing first avoids overflow: with 4096-byte fragments, 2^51 blocks would make 2^63, one
    // past the largest result, so the answer is capped.
    if (size != 0 && blocks > largest / size) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * size);
}

}  // namespace vantle::VolumeFacts
