/*
 * Swaps two entries with one rename call, and changes an entry's ownership and mode through a
 * descriptor, so that both changes reach the same file even if its name is replaced meanwhile.
 */
#include "VantlePlatform/Files/FolderExchange.h"

#include "VantlePlatform/Files/FileDescriptor.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vantle::FolderExchange {

bool exchange(const FolderHandle& folder, std::string_view name, const FolderHandle& destination, std::string_view to) noexcept {
    const std::string fromText(name);
    const std::string toText(to);
    return ::renameat2(folder.descriptor(), fromText.c_str(), destination.descriptor(), toText.c_str(), RENAME_EXCHANGE) == 0;
}

bool setOwnerAndMode(const FolderHandle& folder, std::string_view name, uid_t owner, gid_t group, mode_t mode) noexcept {
    const std::string nameText(name);
    FileDescriptor entry(::openat(folder.descriptor(), nameText.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // The chain stops at the first failure and undoes nothing: when fchmod fails, the new owner
    // and group stay.
    return entry.isOpen() && ::fchown(entry.get(), owner, group) == 0 && ::fchmod(entry.get(), mode) == 0;
}

}  // namespace vantle::FolderExchange
